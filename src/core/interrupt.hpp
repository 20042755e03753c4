#pragma once
// A way for the caller of a long native operation (a Python method, say) to ask it to stop: the
// caller installs a check on its own thread for the duration of the call, and the operation asks
// `interrupt_requested()` between pieces of its work. Threads the operation starts have no check
// of their own and never stop of themselves: the calling thread notices and stops them, so that
// whatever the check does (run the interpreter's signal handlers) happens on the caller's thread.
namespace velora_core {

class InterruptCheck {
  public:
    // `poll(context)` says whether to stop; it is called on this thread only, between pieces of
    // work, and never again once it has said yes.
    using Poll = bool (*)(void* context);
    InterruptCheck(Poll poll, void* context) noexcept;
    InterruptCheck(const InterruptCheck&) = delete;
    InterruptCheck& operator=(const InterruptCheck&) = delete;
    ~InterruptCheck();

  private:
    friend bool interrupt_requested() noexcept;
    Poll poll_;
    void* context_;
    bool tripped_ = false;
    InterruptCheck* outer_;
};

// True once the check installed on this thread has asked to stop (and from then on, for as long as
// it is installed); false on a thread without one.
bool interrupt_requested() noexcept;

}  // namespace velora_core
