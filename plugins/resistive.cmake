# Deliverables of components/resistive/.
