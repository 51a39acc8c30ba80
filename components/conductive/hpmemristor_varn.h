/*
 * Declares the hpmemristor_varn component definition for sources that need to refer to it.
 */
#ifndef ML_COMPONENTS_HPMEMRISTOR_VARN_H
#define ML_COMPONENTS_HPMEMRISTOR_VARN_H
#include "component.h"
extern const ComponentDef hpmemristor_varn_component;
#endif
