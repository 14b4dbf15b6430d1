#pragma once
// Why a task ended, in words for people: the one table the download window, the queue and the
// command line read, so that an outcome is never worded twice.

#include <string_view>

namespace tb::downloads {

// A failure's reason in Chinese (UTF-8); empty for kOutcomeComplete and for a number that is
// no TaskOutcome.
std::string_view outcomeReason(int outcome);

// The same reason in English for the command line; empty where outcomeReason is.
std::string_view outcomeReasonInEnglish(int outcome);

}  // namespace tb::downloads
