// Where the preset files of the deliverables are: presets/<Name>.json.
#ifndef ML_HOST_PRESET_FILES_H
#define ML_HOST_PRESET_FILES_H

#include <string>

namespace memhost {

// Folder of the preset files: $MEMLAB_PRESETS when set, else the one next to
// the program (layout.h). Throws std::runtime_error naming the places looked at.
std::string preset_dir();

// The preset file of a deliverable: <preset_dir>/<name>.json.
std::string preset_file(const std::string& deliverable);

} // namespace memhost

#endif
