/*
 * Declares one constant component definition that other sources can link against.
 */
#ifndef ML_COMPONENTS_HPMEMRISTOR_BIOLEK_H
#define ML_COMPONENTS_HPMEMRISTOR_BIOLEK_H
#include "component.h"
extern const ComponentDef hpmemristor_biolek_component;
#endif
