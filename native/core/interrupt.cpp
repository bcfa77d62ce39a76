#include "core/interrupt.hpp"

namespace orvenna::core::interrupt {

namespace {
thread_local Poll current = nullptr;
}  // namespace

ScopedPoll::ScopedPoll(Poll poll) : previous_(current) { current = poll; }
ScopedPoll::~ScopedPoll() { current = previous_; }

bool requested() { return current != nullptr && current(); }

}  // namespace orvenna::core::interrupt
