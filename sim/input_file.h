// Reading an input file safely: only a regular file is opened (a FIFO, a
// device or a folder is refused before it is opened for reading, so it can
// neither hang nor stream without end), and only up to a size limit.
#ifndef ML_SIM_INPUT_FILE_H
#define ML_SIM_INPUT_FILE_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace memsim {

class InputFileError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Throws InputFileError "cannot read <what> <path>: <why>" when path does not name an
// existing regular file (symbolic links are followed).
void require_regular_file(const std::string& path, const std::string& what);

// The whole content of a regular file of at most max_bytes bytes; throws
// InputFileError otherwise.
std::string read_regular_file(const std::string& path, const std::string& what, std::uintmax_t max_bytes);

} // namespace memsim

#endif
