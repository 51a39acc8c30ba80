// memlab crossbar: writes the deck of a crossbar array.
#include <fstream>
#include <iostream>

#include "commands.h"
#include "crossbar.h"

namespace memlab {

void crossbar(const memcircuit::CrossbarSpec& spec, bool ngspice, const std::string& out, const std::string& data)
{
    const std::string deck = ngspice ? memcircuit::crossbar_ngspice_deck(spec, data.empty() ? "crossbar.dat" : data)
                                     : memcircuit::crossbar_deck(spec);
    if (out.empty()) {
        std::cout << deck;
        return;
    }
    std::ofstream file(out);
    if (!(file << deck) || !file.flush()) throw std::runtime_error("cannot write " + out);
}

} // namespace memlab
