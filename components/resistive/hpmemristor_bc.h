/*
 * Declares one constant component definition with external linkage for other sources.
 */
#ifndef ML_COMPONENTS_HPMEMRISTOR_BC_H
#define ML_COMPONENTS_HPMEMRISTOR_BC_H
#include "component.h"
extern const ComponentDef hpmemristor_bc_component;
#endif
