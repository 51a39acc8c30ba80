/*
 * Declares the threshold-driven switch's definition for use in other source files.
 */
#ifndef ML_COMPONENTS_CONTROLLED_NEGSWITCH_H
#define ML_COMPONENTS_CONTROLLED_NEGSWITCH_H
#include "component.h"
extern const ComponentDef controlled_negswitch_component;
#endif
