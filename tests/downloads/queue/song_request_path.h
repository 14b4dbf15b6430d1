#pragma once
// A song file's request path written out in the test rather than taken from the program.

#include <QByteArray>
#include <QString>
#include <string>

namespace tb::downloads::queue {

// The tail every song file's address ends with, as the tests configure it.
inline constexpr char kSongFileSuffix[] = "tunebasket.demo.m4a";

// The path a song's file is asked for: the song folder, every UTF-8 byte of the name
// percent-encoded, the fixed tail. The fixture serves any path under the folder, so only a
// request line in a server's log with this path shows the name and its encoding were right.
inline std::string songRequestPath(const QString& name)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string path = "/2016/jy/ok1/XII/";
    for (const char byte : name.toUtf8()) {
        const auto value = static_cast<unsigned char>(byte);
        path += {'%', kHex[value >> 4], kHex[value & 15]};
    }
    return path + kSongFileSuffix;
}

// Whether nginx's access log (combined format) holds a GET of exactly that path.
inline bool loggedGet(const std::string& accessLog, const std::string& path)
{
    return accessLog.find("\"GET " + path + " HTTP/1.1\"") != std::string::npos;
}

}  // namespace tb::downloads::queue
