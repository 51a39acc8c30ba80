// Records exchanged with the host's equation-network engine, laid out as the
// host reads them on every target (4-byte pointers on 32-bit Windows, 8-byte
// pointers on 64-bit Windows and macOS). The static checks below pin them.
#ifndef ML_RUNTIME_NE_RECORDS_H
#define ML_RUNTIME_NE_RECORDS_H

#include <stddef.h>
#include <stdint.h>

// Opaque host handles: pointer-sized values the plug-in passes back unchanged.
typedef void* NeBuilder;
typedef void* NeGroup;
typedef void* NeEquation;
typedef void* NeVariable;
typedef void* NeParamHandle;

// First argument of every equation method and group method.
struct MethodContext {
    const double* inputs; // group input vector, registration order
    const int32_t* modes; // mode flags currently held by the host
    void* reserved;       // the host's; never read
    const double* params; // ParamRecord returned by setup_eqn
};

// Source position of one equation or zero-crossing condition.
struct SourceRange {
    const char* path;
    int32_t begin_line;
    int32_t begin_column;
    int32_t end_line;
    int32_t end_column;
    uintptr_t reserved; // always zero
};

// Per-signal zero-crossing record.
struct ZcDataEntry {
    const char* name;  // ""
    uintptr_t one;     // 1
    uintptr_t index;   // own position in the table
    const char* text0; // ""
    const char* text1; // ""
};

// Method forms. Every method takes the context and an output owned by the host.
typedef void (*NeValueFn)(const MethodContext* ctx, double* out); // eqn_m, eqn_f, eqn_df, eqn_zc
typedef void (*NeListFn)(const MethodContext* ctx, int32_t* out); // index lists, eqn_mode
typedef void (*NeFlagFn)(const MethodContext* ctx, uint8_t* out); // eqn_vmf, eqn_vmm
typedef void (*NeRowFn)(const double* params, double* out);       // eqn_c1 (linear row)
typedef void (*NeAnyFn)(void);                                    // generic form for the setters
typedef void* (*NeSetupFn)(NeParamHandle handle);                 // setup_eqn
typedef void (*NeCleanupFn)(void* record);                        // cleanup_eqn
typedef NeGroup (*NeGroupSetupFn)(NeBuilder builder);             // local_equation_group_setup

// Record handed to mexFunction; the plug-in writes only the third field.
struct HostEntryRecord {
    void* host0;
    void* host1;
    NeGroupSetupFn group_setup;
};

// Equation method slots.
enum {
    NE_SLOT_M = 0,     // eqn_m
    NE_SLOT_DM_P = 1,  // eqn_dm_p
    NE_SLOT_F = 3,     // eqn_f
    NE_SLOT_VMF = 4,   // eqn_vmf
    NE_SLOT_VMM = 6,   // eqn_vmm
    NE_SLOT_DF_P = 7,  // eqn_df_p
    NE_SLOT_DF = 8,    // eqn_df
    NE_SLOT_TDF_P = 9, // eqn_tdf_p
    NE_EQN_SLOTS = 10
};

// Group method slots.
enum {
    NE_GROUP_ZC = 0,  // eqn_zc
    NE_GROUP_MODE = 1 // eqn_mode
};

// Index lists are closed by this value.
#define NE_LIST_END (-1)

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(void*) == 4, "32-bit layout");
static_assert(sizeof(SourceRange) == 24, "SourceRange is 24 bytes on 32-bit targets");
static_assert(offsetof(SourceRange, begin_line) == 4, "SourceRange.begin_line");
static_assert(offsetof(SourceRange, begin_column) == 8, "SourceRange.begin_column");
static_assert(offsetof(SourceRange, end_line) == 12, "SourceRange.end_line");
static_assert(offsetof(SourceRange, end_column) == 16, "SourceRange.end_column");
static_assert(offsetof(SourceRange, reserved) == 20, "SourceRange.reserved");
static_assert(sizeof(ZcDataEntry) == 20, "ZcDataEntry is 20 bytes on 32-bit targets");
static_assert(offsetof(ZcDataEntry, one) == 4, "ZcDataEntry.one");
static_assert(offsetof(ZcDataEntry, index) == 8, "ZcDataEntry.index");
static_assert(offsetof(ZcDataEntry, text0) == 12, "ZcDataEntry.text0");
static_assert(offsetof(ZcDataEntry, text1) == 16, "ZcDataEntry.text1");
static_assert(sizeof(MethodContext) == 16, "MethodContext is four 4-byte fields");
static_assert(offsetof(MethodContext, params) == 12, "MethodContext.params");
static_assert(offsetof(HostEntryRecord, group_setup) == 8, "third pointer-sized field");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(void*) == 8, "64-bit layout");
static_assert(sizeof(SourceRange) == 32, "SourceRange is 32 bytes on 64-bit targets");
static_assert(offsetof(SourceRange, begin_line) == 8, "SourceRange.begin_line");
static_assert(offsetof(SourceRange, begin_column) == 12, "SourceRange.begin_column");
static_assert(offsetof(SourceRange, end_line) == 16, "SourceRange.end_line");
static_assert(offsetof(SourceRange, end_column) == 20, "SourceRange.end_column");
static_assert(offsetof(SourceRange, reserved) == 24, "SourceRange.reserved");
static_assert(sizeof(ZcDataEntry) == 40, "ZcDataEntry is 40 bytes on 64-bit targets");
static_assert(offsetof(ZcDataEntry, one) == 8, "ZcDataEntry.one");
static_assert(offsetof(ZcDataEntry, index) == 16, "ZcDataEntry.index");
static_assert(offsetof(ZcDataEntry, text0) == 24, "ZcDataEntry.text0");
static_assert(offsetof(ZcDataEntry, text1) == 32, "ZcDataEntry.text1");
static_assert(sizeof(MethodContext) == 32, "MethodContext is four 8-byte fields");
static_assert(offsetof(MethodContext, params) == 24, "MethodContext.params");
static_assert(offsetof(HostEntryRecord, group_setup) == 16, "third pointer-sized field");
#else
#error "unsupported pointer width"
#endif
static_assert(offsetof(MethodContext, modes) == sizeof(void*), "MethodContext.modes");
static_assert(offsetof(MethodContext, reserved) == 2 * sizeof(void*), "MethodContext.reserved");

#endif
