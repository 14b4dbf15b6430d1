#pragma once
// The files the engine keeps beside a song's final path while it is unfinished (its partial
// file, its control record and the record's temporary), seen from the queue. Disk thread only.

#include <QString>

namespace tb::downloads::queue {

// Whether a folder entry is one of those files for the final name.
bool isSidecarOf(const QString& entry, const QString& finalName);

// Whether an unfinished download of this song lies beside its final path.
bool hasPartialDownload(const QString& url, const QString& finalPath);

// Whether partial files ("<name>.XXXXXX.part") lie beside the final path, with or without a record.
bool hasPartFiles(const QString& finalPath);

// Removes the unfinished download beside the final path: the record, its partial file, and
// partial files a killed run left without a record.
void removePartialDownloadOf(const QString& finalPath);

}  // namespace tb::downloads::queue
