/*
 * Declares the one-row linear resistor's definition for other source files.
 */
#ifndef ML_COMPONENTS_NEGRESISTOR_H
#define ML_COMPONENTS_NEGRESISTOR_H
#include "component.h"
extern const ComponentDef negresistor_component;
#endif
