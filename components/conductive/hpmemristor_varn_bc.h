/*
 * Declares the hpmemristor_varn_bc component definition for sources that refer to it.
 */
#ifndef ML_COMPONENTS_HPMEMRISTOR_VARN_BC_H
#define ML_COMPONENTS_HPMEMRISTOR_VARN_BC_H
#include "component.h"
extern const ComponentDef hpmemristor_varn_bc_component;
#endif
