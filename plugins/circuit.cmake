# Circuit elements and demonstrators.
ml_deliverable(negresistor circuit/negresistor.cpp win32 win64 maci64)
