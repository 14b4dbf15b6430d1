/*
 * Turns raw numbered events into calls on an EngineEventListener. dispatchEvent picks the listener
 * method by event code and turns its answer into the callback's result. callbackFor wraps a shared
 * listener into an EventCallback that keeps it alive while the callback is held.
 */
#include "downloads/engine/download_engine.h"

#include <utility>

namespace tb::downloads {

// By default the task carries on under a numbered name.
bool EngineEventListener::carryOnBesideExistingFile(std::int64_t, std::int64_t) { return true; }
void EngineEventListener::sizeKnown(std::int64_t, const std::string&) {}
void EngineEventListener::received(std::int64_t) {}
void EngineEventListener::partialChecked(std::int64_t, std::int64_t, ContinueVerdict, const std::string&) {}
void EngineEventListener::ended(int, std::int64_t, const std::string&) {}

int dispatchEvent(const EventArgs& event, EngineEventListener& listener)
{
    switch (event.code) {
    // True answers 0 (numbered name) and false answers 1 (give up).
    case kEventFileExists: return listener.carryOnBesideExistingFile(event.first, event.second) ? 0 : 1;
    case kEventSizeKnown: listener.sizeKnown(event.second, event.text); return 0;
    case kEventData: listener.received(event.second); return 0;
    case kEventPartialChecked:
        listener.partialChecked(event.first, event.second, static_cast<ContinueVerdict>(event.third), event.text);
        return 0;
    case kEventTaskEnded: listener.ended(static_cast<int>(event.third), event.second, event.text); return 0;
    // Other codes reach no method and answer 0.
    default: return 0;
    }
}

EventCallback callbackFor(std::shared_ptr<EngineEventListener> listener)
{
    return [listener = std::move(listener)](const EventArgs& event) { return dispatchEvent(event, *listener); };
}

}  // namespace tb::downloads
