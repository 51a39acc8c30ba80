/*
 * Exposes the windowless linear-drift memristor, whose equations do not keep w within 0..D.
 */
#ifndef ML_COMPONENTS_HPMEMRISTOR_H
#define ML_COMPONENTS_HPMEMRISTOR_H
#include "component.h"
extern const ComponentDef hpmemristor_component;
#endif
