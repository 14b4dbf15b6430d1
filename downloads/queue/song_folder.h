#pragma once
// The folders a name template puts a song in, made under the chosen folder without ever
// passing through a link: whatever someone placed inside the chosen folder, nothing is made
// outside it.

#include <QString>
#include <string>
#include <vector>

namespace tb::downloads::queue {

// The chosen folder + "/" + folders, each made when missing, walking down from the chosen
// folder one step at a time (mkdirat, then openat with O_NOFOLLOW on what is there): a step
// that is a link (to a folder or to nothing), not a folder, or cannot be made ends the walk,
// and the song goes into the chosen folder itself. Folders made before such a step stay;
// they are inside the chosen folder. The chosen folder itself is the user's and is taken as
// it is (a link the user made to it is followed).
QString makeSongFolder(const QString& chosen, const std::vector<std::string>& folders);

}  // namespace tb::downloads::queue
