# Deliverables of components/resistive/.
ml_deliverable(HPmemristor resistive/hpmemristor.cpp win32 win64 maci64)
ml_deliverable(HPmemristor_Joglekar resistive/hpmemristor_joglekar.cpp win32 win64 maci64)
ml_deliverable(HPmemristor_Biolek resistive/hpmemristor_biolek.cpp win32 win64 maci64)
ml_deliverable(HPmemristor_BC resistive/hpmemristor_bc.cpp win32)
ml_deliverable(HPmemristor_BCM_Generalized resistive/hpmemristor_bcm_generalized.cpp win32 win64 maci64)
