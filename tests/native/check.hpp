#pragma once
// The assertions of the native check programs: each failure prints one line on stdout and is
// counted; the program exits with `check_exit()`.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline int failures = 0;

inline void expect(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::printf("FAIL %s\n", what.c_str());
    }
}

template <class A, class B>
void expect_eq(const A& got, const B& want, const std::string& what) {
    expect(got == want, what);
}

// A new file under /tmp holding `text`; its path. The caller removes it.
inline std::string temp_file_with(const std::string& text) {
    char path[] = "/tmp/native_checkXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
    close(fd);
    return path;
}

inline int check_exit(const char* name) {
    std::printf("%s %s\n", name, failures ? "failed" : "passed");
    return failures ? 1 : 0;
}
