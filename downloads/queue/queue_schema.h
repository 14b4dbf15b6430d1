#pragma once
// The queue database's tables, and the steps that bring each older version to the next. Only
// queue_store.cpp uses it.

#include <vector>

namespace tb::downloads::queue::schema {

// The follow checks' tables (version 4). Times are milliseconds since the epoch.
// seen_songs: every song page the user had listed (first_listed) or a check read (first_checked).
inline constexpr const char* kSeenSongsTable =
    "CREATE TABLE seen_songs ("
    " page_address TEXT PRIMARY KEY,"
    " first_listed INTEGER,"
    " first_checked INTEGER)";
inline constexpr const char* kFollowRulesTable =
    "CREATE TABLE follow_rules ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " kind INTEGER NOT NULL,"
    " value TEXT NOT NULL,"
    " download_new INTEGER NOT NULL DEFAULT 0,"
    " last_check INTEGER,"
    " last_problem TEXT NOT NULL DEFAULT '',"
    " UNIQUE (kind, value))";
// download: the rule said 下载新歌 when the song was found; queued: its task was made (at most
// once: the flag goes from 0 to 1 in the transaction that inserts the task).
inline constexpr const char* kFoundSongsTable =
    "CREATE TABLE found_songs ("
    " page_address TEXT PRIMARY KEY,"
    " rule_id INTEGER NOT NULL,"
    " found_by TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " uploader TEXT NOT NULL DEFAULT '',"
    " published TEXT NOT NULL DEFAULT '',"
    " found_at INTEGER NOT NULL,"
    " download INTEGER NOT NULL DEFAULT 0,"
    " queued INTEGER NOT NULL DEFAULT 0)";

inline constexpr const char* kSchema[] = {
    "CREATE TABLE tasks ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " position INTEGER NOT NULL,"
    " song_name TEXT NOT NULL,"
    " url TEXT NOT NULL,"
    " folder TEXT NOT NULL,"
    " file_name TEXT NOT NULL,"
    " state INTEGER NOT NULL,"
    " reason TEXT NOT NULL DEFAULT '',"
    " total_bytes INTEGER NOT NULL DEFAULT -1,"
    " done_bytes INTEGER NOT NULL DEFAULT 0,"
    " added_at INTEGER NOT NULL,"
    " finished_at INTEGER,"
    " final_inode INTEGER,"
    " final_size INTEGER,"
    " final_mtime_ns INTEGER,"
    " uploader TEXT NOT NULL DEFAULT '',"
    " published TEXT NOT NULL DEFAULT '',"
    " page_address TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE history ("
    " url TEXT PRIMARY KEY,"
    " path TEXT NOT NULL,"
    " song_name TEXT NOT NULL,"
    " finished_at INTEGER NOT NULL)",
    kSeenSongsTable,
    kFollowRulesTable,
    kFoundSongsTable,
};

// The steps from each older version to the next, in order: kUpgrades[v - 1] brings version v
// to v + 1.
inline const std::vector<std::vector<const char*>> kUpgrades = {
    // 1 to 2: the finished file's identity, unknown for the tasks finished before.
    {"ALTER TABLE tasks ADD COLUMN final_inode INTEGER", "ALTER TABLE tasks ADD COLUMN final_size INTEGER",
     "ALTER TABLE tasks ADD COLUMN final_mtime_ns INTEGER"},
    // 2 to 3: what the list showed of each song; empty for the songs queued before.
    {"ALTER TABLE tasks ADD COLUMN uploader TEXT NOT NULL DEFAULT ''",
     "ALTER TABLE tasks ADD COLUMN published TEXT NOT NULL DEFAULT ''",
     "ALTER TABLE tasks ADD COLUMN page_address TEXT NOT NULL DEFAULT ''"},
    // 3 to 4: the follow checks' tables, empty.
    {kSeenSongsTable, kFollowRulesTable, kFoundSongsTable},
    // 4 to 5: tasks added while the database was busy were stored under the queue's own
    // negative ids; they take the next ordinary ids, in their queue order, and the table's
    // counter moves past them so that no id is given twice.
    {"CREATE TEMP TABLE renumbered AS SELECT id AS old_id,"
     " (SELECT coalesce(max(id), 0) FROM tasks) + row_number() OVER (ORDER BY position, id DESC) AS new_id"
     " FROM tasks WHERE id < 0",
     "UPDATE tasks SET id = (SELECT new_id FROM renumbered WHERE old_id = tasks.id) WHERE id < 0",
     "UPDATE sqlite_sequence SET seq = (SELECT max(id) FROM tasks)"
     " WHERE name = 'tasks' AND seq < (SELECT max(id) FROM tasks)",
     "DROP TABLE renumbered"},
};

}  // namespace tb::downloads::queue::schema
