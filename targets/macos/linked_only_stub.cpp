// Link-time stand-in of a host library that the macOS bundles link but never
// call (libmx, libmex, libmat): an empty library with the right install name.
