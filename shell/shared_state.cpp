#include "shell/shared_state.h"

#include <cstddef>
#include <memory>

namespace tb::shell {
namespace {

// The state is built in place and taken apart member by member, because its release order
// is the declaration order (a destructor would use the reverse): the downloader stops its
// task while the values its event callback writes still exist, and sharedState() stays
// valid for that callback until the downloader is gone.
alignas(SharedState) std::byte stateStorage[sizeof(SharedState)];
SharedState* liveState = nullptr;

}  // namespace

void globalInitialiser()
{
    if (liveState)
        return;
    // Members are built in declaration order: the matcher (readying the pattern engine on
    // this, the window thread), the downloader with no task, the task settings with their
    // defaults; the plain values start at zero or empty.
    liveState = std::construct_at(reinterpret_cast<SharedState*>(stateStorage));
}

void exitCallback()
{
    if (!liveState)
        return;
    std::destroy_at(&liveState->pageText);
    std::destroy_at(&liveState->matcher);
    std::destroy_at(&liveState->downloader);
    std::destroy_at(&liveState->reportedSize);
    std::destroy_at(&liveState->savePath);
    std::destroy_at(&liveState->taskSettings);
    // Every member with a destructor is gone; the object itself holds nothing more.
    liveState = nullptr;
}

SharedState& sharedState() { return *liveState; }

}  // namespace tb::shell
