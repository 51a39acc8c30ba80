# Deliverables of components/ideal/. ideal_memristor and my_memristor register
# the models of Ideal_memristor_1 and Novel_Memristor_1 under other names.
ml_deliverable(Ideal_memristor_1 ideal/ideal_memristor_1.cpp win32 win64 maci64)
ml_deliverable(ideal_memristor ideal/ideal_memristor_1.cpp win32)
ml_deliverable(ideal_memristor_window ideal/ideal_memristor_window.cpp win32)
ml_deliverable(Novel_Memristor_1 ideal/novel_memristor_1.cpp win32 win64 maci64)
ml_deliverable(Novel_Memristor_2 ideal/novel_memristor_2.cpp win32 win64 maci64)
ml_deliverable(my_memristor ideal/novel_memristor_1.cpp win32)
ml_deliverable(my_memristor_2 ideal/my_memristor_2.cpp win32)
ml_deliverable(my_memristor_3 ideal/my_memristor_3.cpp win32)
ml_deliverable(my_memristor_4 ideal/my_memristor_4.cpp win32)
ml_deliverable(my_memristor_5 ideal/my_memristor_5.cpp win32)
