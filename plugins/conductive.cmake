# Deliverables of components/conductive/.
ml_deliverable(HPmemristor_BCM conductive/hpmemristor_bcm.cpp win32 win64 maci64)
ml_deliverable(HPmemristor_varn conductive/hpmemristor_varn.cpp win32)
ml_deliverable(HPmemristor_varn_bc conductive/hpmemristor_varn_bc.cpp win32)
ml_deliverable(HPmemristor_varn_biolek conductive/hpmemristor_varn_biolek.cpp win32)
ml_deliverable(HPmemristor_varn_joglekar conductive/hpmemristor_varn_joglekar.cpp win32)
