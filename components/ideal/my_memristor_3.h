/*
 * Declares the my_memristor_3 component definition for sources that refer to it.
 */
#ifndef ML_COMPONENTS_MY_MEMRISTOR_3_H
#define ML_COMPONENTS_MY_MEMRISTOR_3_H
#include "component.h"
extern const ComponentDef my_memristor_3_component;
#endif
