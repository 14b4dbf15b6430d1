#pragma once
// A loopback server for the fuzz targets that exercise a whole exchange: it answers every
// connection with the current answer (after reading the request's head) and closes it.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class AnsweringServer {
public:
    AnsweringServer();
    ~AnsweringServer();
    AnsweringServer(const AnsweringServer&) = delete;
    AnsweringServer& operator=(const AnsweringServer&) = delete;

    int port() const { return m_port; }
    void setAnswer(std::string answer);

private:
    void serve();

    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::string m_answer;
    std::thread m_thread;
};
