// memlab crossbar: writes the deck of a crossbar array.
#include <iostream>

#include "commands.h"
#include "crossbar.h"
#include "output_file.h"

namespace memlab {

void crossbar(const memcircuit::CrossbarLayout& plan, bool ngspice, const std::string& out, const std::string& data)
{
    // Compared before anything is opened, since the deck and the ngspice data would overwrite each
    // other in one file.
    if (!data.empty() && !out.empty() && same_target(out, data))
        throw std::invalid_argument("--out " + out + " and --data " + data + " name the same file");
    const std::string deck = ngspice ? memcircuit::crossbar_ngspice_deck(plan, data.empty() ? "crossbar.dat" : data)
                                     : memcircuit::crossbar_deck(plan);
    // The deck is complete by now, so a failure while building it leaves the output unopened.
    OutputFile file(out.empty() ? "-" : out);
    file.stream() << deck;
    file.commit();
}

} // namespace memlab
