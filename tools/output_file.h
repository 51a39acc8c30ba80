// Outputs written whole or not at all: each goes to a temporary file of its
// own in the target's folder and is renamed into place when complete, so a
// reader never sees half a file and two runs writing the same target never
// interleave. "-" as a target means standard output.
#ifndef ML_TOOLS_OUTPUT_FILE_H
#define ML_TOOLS_OUTPUT_FILE_H

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace memlab {

// An input of a command, for refusing an output that would overwrite it:
// what it is ("plug-in", "preset file", ...) and its path.
struct NamedInput {
    std::string what, path;
};

// Throws std::runtime_error when `target` (given with option `option`) names
// an existing file that is not a regular file, or is the same file (device
// and inode, so links count too) as one of `inputs`. Standard output ("-")
// always passes.
void refuse_overwriting_inputs(const std::string& option, const std::string& target, const std::vector<NamedInput>& inputs);

// True when two output paths name one file: the same text, the same
// existing file, or the same path once "." and ".." and links are resolved.
bool same_target(const std::string& a, const std::string& b);

class OutputFile {
public:
    // Creates the temporary file (beside `target`, or in the system's
    // temporary folder for "-"); throws std::runtime_error naming `target`
    // when it cannot.
    explicit OutputFile(std::string target);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless committed (also when memlab is
    // ended by SIGINT, SIGTERM or SIGHUP).
    ~OutputFile();

    // The temporary file, open for writing.
    std::ostream& stream() { return out_; }
    const std::string& target() const { return target_; }
    // Folder of the temporary file and its name there: only letters, digits,
    // '.', '-', so it can be handed to another program as it is.
    const std::string& folder() const { return folder_; }
    const std::string& temp_name() const { return temp_name_; }
    // Bytes in the temporary file now (another program may have written it).
    std::uintmax_t size() const;
    // Closes the stream and renames the file into place (copies it to
    // standard output for "-"); throws std::runtime_error when the data
    // could not be written. Returns true when it replaced an existing file.
    bool commit();

private:
    std::string target_, folder_, temp_name_, temp_path_;
    std::ofstream out_;
    bool done_ = false;
    int slot_ = -1; // in the list of files removed on SIGINT, SIGTERM, SIGHUP
};

// A run's table (--out) and plot (--plot), either of them absent when its
// path is empty: each refused when it would overwrite one of `inputs` (the
// table counts as an input of the plot), then opened.
struct TableAndPlot {
    std::unique_ptr<OutputFile> table, plot;
};
TableAndPlot open_table_and_plot(const std::string& table, const std::string& plot, std::vector<NamedInput> inputs);

} // namespace memlab

#endif
