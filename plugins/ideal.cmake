# Deliverables of components/ideal/. ideal_memristor and my_memristor register
# the models of Ideal_memristor_1 and Novel_Memristor_1 (their *_model.h) under
# other names.
ml_deliverable(Ideal_memristor_1 ideal/ideal_memristor_1.cpp ideal_memristor_1_component win32 win64 maci64)
ml_deliverable(ideal_memristor ideal/ideal_memristor.cpp ideal_memristor_component win32)
ml_deliverable(ideal_memristor_window ideal/ideal_memristor_window.cpp ideal_memristor_window_component win32)
ml_deliverable(Novel_Memristor_1 ideal/novel_memristor_1.cpp novel_memristor_1_component win32 win64 maci64)
ml_deliverable(Novel_Memristor_2 ideal/novel_memristor_2.cpp novel_memristor_2_component win32 win64 maci64)
ml_deliverable(my_memristor ideal/my_memristor.cpp my_memristor_component win32)
ml_deliverable(my_memristor_2 ideal/my_memristor_2.cpp my_memristor_2_component win32)
ml_deliverable(my_memristor_3 ideal/my_memristor_3.cpp my_memristor_3_component win32)
ml_deliverable(my_memristor_4 ideal/my_memristor_4.cpp my_memristor_4_component win32)
ml_deliverable(my_memristor_5 ideal/my_memristor_5.cpp my_memristor_5_component win32)
