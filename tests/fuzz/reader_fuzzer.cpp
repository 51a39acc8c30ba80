// Coverage-guided fuzzer for the readers of user text: waveform texts, pwl
// files, preset files and netlist decks. Any bytes must give a result or the reader's own
// one-line error, never a crash, another exception or a hang; a waveform
// that parses gives sorted breakpoints inside (0, t_end) and the limit on
// their number holds.
//
//   ml_fuzz_readers [libFuzzer flags] [corpus dirs]
//
// The first byte picks the reader: 0 a waveform text, 1 a pwl file, 2 a
// preset file, 3 a netlist deck (read and sorted into a netlist; no plug-in
// is loaded); the rest is the input.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "deck.h"
#include "numbers.h"
#include "preset.h"
#include "run_limits.h"
#include "waveform.h"

namespace {

int g_file = -1;
std::string g_path;

void check_breakpoints(const memsim::Waveform& w)
{
    for (double t_end : {1e-9, 1.0, 1e3, 1e300}) {
        std::vector<double> b;
        try {
            b = w.breakpoints(t_end);
        } catch (const memsim::WaveformError&) {
            continue; // over the limit: refused with a message
        }
        if (b.size() > static_cast<size_t>(memsim::kMaxBreakpoints) + 2 || !std::is_sorted(b.begin(), b.end()) ||
            (!b.empty() && (!(b.front() > 0) || !(b.back() < t_end))))
            std::abort();
        (void)w(0.5 * t_end);
        (void)w.peak(t_end);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // An in-memory regular file, rewritten for every input.
    g_file = memfd_create("ml_fuzz_readers", 0);
    if (g_file < 0) {
        std::perror("ml_fuzz_readers: memfd_create");
        std::exit(2);
    }
    g_path = "/proc/self/fd/" + std::to_string(g_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto write_file = [&] {
        if (ftruncate(g_file, 0) != 0 || pwrite(g_file, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
            std::abort();
    };
    try {
        switch (data[0] % 4) {
        case 0:
            if (text.rfind("pwl", 0) == 0) return 0; // names a file: not this reader's input
            check_breakpoints(memsim::Waveform::parse(text));
            break;
        case 1:
            write_file();
            check_breakpoints(memsim::Waveform::parse("pwl:" + g_path));
            break;
        case 2:
            write_file();
            for (const memsim::Preset& p : memsim::load_presets(g_path))
                if (p.points && (*p.points < 1 || *p.points > memsim::kMaxOutputRows)) std::abort();
            break;
        default:
            (void)memcircuit::parse_netlist(memcircuit::read_deck_text(text, "fuzz.cir"));
            break;
        }
    } catch (const memsim::WaveformError&) {
    } catch (const memsim::PresetError&) {
    } catch (const memcircuit::DeckError&) {
    }
    return 0;
}
