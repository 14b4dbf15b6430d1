#include "downloads/engine/download_engine.h"

#include <atomic>

namespace tb::downloads {

struct Download::Shared {
    std::atomic<int> retryWaitMs{5000};
};

Download::Download() : m_shared(std::make_shared<Shared>()) {}
Download::~Download() = default;

void Download::setRetryWait(int milliseconds) { m_shared->retryWaitMs = milliseconds; }

bool Download::addTask(const TaskParam&) { return false; }
std::int64_t Download::takeSpeed() { return 0; }
std::int64_t Download::doneLength() { return 0; }

}  // namespace tb::downloads
