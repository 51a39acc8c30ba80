# Circuit elements and demonstrators.
ml_deliverable(negresistor circuit/negresistor.cpp win32 win64 maci64)
ml_deliverable(controlled_negswitch circuit/controlled_negswitch.cpp win32 win64 maci64)
ml_deliverable(associative_memory_synapses circuit/associative_memory_synapses.cpp win32 win64 maci64)
ml_deliverable(Memristive_devices_example circuit/Memristive_devices_example.cpp win32 win64 maci64)
