#include "core/interrupt.hpp"

namespace velora_core {

namespace {
// The innermost check installed on this thread; checks nest as calls do.
thread_local InterruptCheck* current = nullptr;
}  // namespace

InterruptCheck::InterruptCheck(Poll poll, void* context) noexcept
    : poll_(poll), context_(context), outer_(current) {
    current = this;
}

InterruptCheck::~InterruptCheck() {
    current = outer_;
}

bool interrupt_requested() noexcept {
    InterruptCheck* c = current;
    if (!c) return false;
    if (!c->tripped_) c->tripped_ = c->poll_(c->context_);
    return c->tripped_;
}

}  // namespace velora_core
