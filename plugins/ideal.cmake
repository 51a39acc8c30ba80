# Deliverables of components/ideal/.
