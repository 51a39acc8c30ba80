# Deliverables of components/conductive/.
