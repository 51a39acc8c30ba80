/*
 * Declares the hpmemristor_bcm component definition for sources that need to refer to it.
 */
#ifndef ML_COMPONENTS_HPMEMRISTOR_BCM_H
#define ML_COMPONENTS_HPMEMRISTOR_BCM_H
#include "component.h"
extern const ComponentDef hpmemristor_bcm_component;
#endif
