#pragma once
// Every address of the music site, built from the configured hosts: the pages the catalogue
// lists and searches, the song and player pages the player shows, and the song files the
// downloads fetch. Plain C++; keys, names and results are local text.

#include <string>

namespace tb::catalogue {

// "http://" + catalogue host + "/up/?u=&page=" + page number.
std::string cataloguePageAddress(int page);

// "http://" + catalogue host + "/inc/so.asp?k=" + the keyword URL-encoded.
std::string searchAddress(const std::string& keyword);

// "http://" + catalogue host + "/up/" + key: a song's page, as the newest uploads link it.
std::string songPageAddress(const std::string& songKey);

// "http://" + catalogue host + "/p/" + key: a song's player page, as the search links it.
std::string playerPageAddress(const std::string& songKey);

// The page the list links for a song: its song page for the newest uploads (listMode 1), its
// player page for search results.
std::string listedSongPageAddress(const std::string& songKey, int listMode);

// "http://" + file host + "/2016/jy/ok1/XII/" + the song's name URL-encoded + file suffix.
std::string songFileAddress(const std::string& songName);

}  // namespace tb::catalogue
