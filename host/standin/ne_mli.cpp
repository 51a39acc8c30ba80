// Stand-in for the host's equation-network library: a recording builder and
// name -> value parameter handles.
#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ne_host.h"
#include "standin.h"

namespace standin {
namespace {

// Records what a plug-in does with the builder, without judging its order. An Active guard makes a
// builder current for its thread, and the C functions resolve their handles to indices, compose a
// readable text and append a Call to that builder; with no current builder they record nothing and
// return null where a handle is due. A bad handle does not stop the recording: it is marked in
// handle_ok, and functions that return a handle still issue one. Parameter lookups take another
// path, through a set of live ParamSource objects shared by all threads.
thread_local Builder* g_current = nullptr;

// Guards the set below, which, unlike g_current, is shared between threads.
std::mutex g_param_mutex;
// The set is built on first use, so a ParamSource created during static initialisation finds it
// ready. Callers hold g_param_mutex.
std::set<const ParamSource*>& live_params()
{
    static std::set<const ParamSource*> live;
    return live;
}

// Null is written without quotes, so it stays distinct from a string that spells null.
std::string quote(const char* s)
{
    if (!s) return "null";
    return "\"" + std::string(s) + "\"";
}

// Prints a label instead of the address, which keeps call texts the same from run to run.
std::string ptr_text(const void* p, const char* name) { return p ? name : "null"; }
std::string fn_text(NeAnyFn f) { return f ? "fn" : "null"; }
std::string var_text(int v) { return v >= 0 ? "var" + std::to_string(v) : "<unknown variable>"; }
std::string eq_text(int e) { return e >= 0 ? "eq" + std::to_string(e) : "<unknown equation>"; }

} // namespace

Builder::Builder() = default;
Builder::~Builder() = default;

// Remembers the builder that was current before, so guards can nest. They have to end in reverse
// order and on the thread that created them, because g_current is thread-local.
Builder::Active::Active(Builder& builder) : previous_(g_current) { g_current = &builder; }
Builder::Active::~Active() { g_current = previous_; }

Builder* Builder::current() { return g_current; }

// Finds the index by comparing addresses and does not dereference the handle, so a foreign or null
// one simply gives -1.
int Builder::variable_of(NeVariable handle) const
{
    for (size_t k = 0; k < variables_.size(); ++k) {
        if (handle == &variables_[k]) return static_cast<int>(k);
    }
    return -1;
}

int Builder::equation_of(NeEquation handle) const
{
    for (size_t k = 0; k < equation_tags_.size(); ++k) {
        if (handle == &equation_tags_[k]) return static_cast<int>(k);
    }
    return -1;
}

// The handle is the address of the new element. Appending to a deque leaves existing elements
// where they are, so earlier handles stay valid; a vector could move them.
NeVariable Builder::new_variable(bool is_time, const std::string& name)
{
    variables_.push_back(Variable{is_time, name});
    return &variables_.back();
}

// Only the address of the tag matters, not its value. The deque keeps it fixed for the same reason
// as with variables.
NeEquation Builder::new_equation()
{
    equation_tags_.push_back(0);
    ++equations_;
    return &equation_tags_.back();
}

void Builder::record(Call call) { calls_.push_back(std::move(call)); }

// Registers the object's address, which is also its handle. Copying is disabled in the class, so
// each registered address belongs to one constructed object.
ParamSource::ParamSource(std::map<std::string, double> values) : values_(std::move(values))
{
    std::lock_guard<std::mutex> lock(g_param_mutex);
    live_params().insert(this);
}

ParamSource::~ParamSource()
{
    std::lock_guard<std::mutex> lock(g_param_mutex);
    live_params().erase(this);
}

// The cast pointer is only compared with the live set. A handle that is null, or whose source has
// been destroyed, therefore gives null without being dereferenced.
ParamSource* ParamSource::from_handle(NeParamHandle handle)
{
    std::lock_guard<std::mutex> lock(g_param_mutex);
    auto* p = static_cast<ParamSource*>(handle);
    return live_params().count(p) ? p : nullptr;
}

// Every request is noted before the search, misses and null names included. The result points into
// the map, so it lasts as long as this object, and a missing name (null) remains distinct from a
// value of 0.0.
const double* ParamSource::lookup(const char* name)
{
    asked_.push_back(name ? name : "<null>");
    if (!name) return nullptr;
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

const char* slot_stem(int32_t slot)
{
    switch (slot) {
    case NE_SLOT_M:
        return "eqn_m";
    case NE_SLOT_DM_P:
        return "eqn_dm_p";
    case NE_SLOT_F:
        return "eqn_f";
    case NE_SLOT_VMF:
        return "eqn_vmf";
    case NE_SLOT_VMM:
        return "eqn_vmm";
    case NE_SLOT_DF_P:
        return "eqn_df_p";
    case NE_SLOT_DF:
        return "eqn_df";
    case NE_SLOT_TDF_P:
        return "eqn_tdf_p";
    default:
        return "(no such slot)";
    }
}

} // namespace standin

using standin::Builder;
using standin::Call;
using standin::Op;

namespace {

// The builder of the calling thread, or null when the handle given is not its.
Builder* builder_for(NeBuilder handle)
{
    Builder* b = Builder::current();
    return (b && b->handle() == handle) ? b : nullptr;
}

// Every group and equation operation records into the calling thread's builder;
// a handle it did not issue is recorded as such.
Builder* active() { return Builder::current(); }

// The tag has an address from the start, but it counts as a group handle only once
// ne_builder_add_group has been called.
bool is_group(Builder* b, NeGroup group) { return b->group_created() && group == b->group_handle(); }

const char* builder_text(bool ok) { return ok ? "builder" : "<unknown builder>"; }
const char* group_text(bool ok) { return ok ? "group" : "<unknown group>"; }

// Readable form of a call: "op(arg, arg)" and, for a result, " -> result".
std::string call_text(const char* op, const std::vector<std::string>& args, const std::string& result = "")
{
    std::string text = std::string(op) + "(";
    const char* sep = "";
    for (const std::string& a : args) {
        text += sep + a;
        sep = ", ";
    }
    text += ")";
    return result.empty() ? text : text + " -> " + result;
}

// A call on the group handle.
Call group_call(Builder* b, Op op, NeGroup group)
{
    Call c{op};
    c.handle_ok = is_group(b, group);
    return c;
}

// A call on an equation handle, resolved against the builder's equations.
Call equation_call(Builder* b, Op op, NeEquation equation)
{
    Call c{op};
    c.equation = b->equation_of(equation);
    c.handle_ok = c.equation >= 0;
    return c;
}

// Records a call that fetches a variable from the builder (the time, or an
// element variable by name); args follow the builder in the call's text.
NeVariable fetch_variable(Builder* b, Call c, NeBuilder builder, bool time, const char* op, std::vector<std::string> args)
{
    c.handle_ok = builder_for(builder) != nullptr;
    NeVariable v = b->new_variable(time, time ? "time" : c.name);
    // The variable was just appended, so its index is the previous count: after the time alone,
    // the next fetch becomes var1.
    c.variable = b->variable_of(v);
    args.insert(args.begin(), builder_text(c.handle_ok));
    c.text = call_text(op, args, standin::var_text(c.variable));
    b->record(c);
    return v;
}

// Records a call that attaches a function to a slot, of an equation or of the
// group (the call's handle resolved as for every other call on it).
void record_slot_call(Builder* b, Call c, const char* op, const std::string& handle, int32_t slot, NeAnyFn function)
{
    c.int1 = slot;
    c.fn1 = function;
    c.text = call_text(op, {handle, std::to_string(slot), standin::fn_text(function)});
    b->record(c);
}

void equation_slot_call(Op op, const char* name, NeEquation equation, int32_t slot, NeAnyFn function)
{
    Builder* b = active();
    if (!b) return;
    const Call c = equation_call(b, op, equation);
    record_slot_call(b, c, name, standin::eq_text(c.equation), slot, function);
}

void group_slot_call(Op op, const char* name, NeGroup group, int32_t slot, NeAnyFn function)
{
    Builder* b = active();
    if (!b) return;
    const Call c = group_call(b, op, group);
    record_slot_call(b, c, name, group_text(c.handle_ok), slot, function);
}

} // namespace

using standin::eq_text;
using standin::fn_text;
using standin::ptr_text;
using standin::var_text;

extern "C" {

// A second call gets the same group handle as the first, but is recorded with handle_ok false.
NeGroup ne_builder_add_group(NeBuilder builder)
{
    Builder* b = active();
    if (!b) return nullptr;
    Call c{Op::AddGroup};
    const bool known = builder_for(builder) != nullptr;
    // Evaluated before mark_group_created() below; the other way round, even the first call would
    // count as a repeat.
    c.handle_ok = known && !b->group_created();
    c.text = call_text("ne_builder_add_group", {builder_text(known)}, "group");
    b->mark_group_created();
    b->record(c);
    return b->group_handle();
}

NeVariable ne_builder_get_time(NeBuilder builder)
{
    Builder* b = active();
    if (!b) return nullptr;
    return fetch_variable(b, Call{Op::GetTime}, builder, true, "ne_builder_get_time", {});
}

NeVariable ne_builder_get_element_variable(NeBuilder builder, const char* name, int32_t zero)
{
    Builder* b = active();
    if (!b) return nullptr;
    Call c{Op::GetElementVariable};
    // A null name is stored as empty, but the call text still shows null because quote() receives
    // the original pointer.
    c.name = name ? name : "";
    c.int1 = zero;
    c.ptr1 = name;
    return fetch_variable(b, c, builder, false, "ne_builder_get_element_variable", {standin::quote(name), std::to_string(zero)});
}

void ne_eqn_group_add_input(NeGroup group, NeVariable variable)
{
    Builder* b = active();
    if (!b) return;
    Call c = group_call(b, Op::AddInput, group);
    c.variable = b->variable_of(variable);
    c.text = call_text("ne_eqn_group_add_input", {group_text(c.handle_ok), var_text(c.variable)});
    // Combined only after the text is built, so that a bad variable does not make a valid group
    // print as unknown.
    c.handle_ok = c.handle_ok && c.variable >= 0;
    b->record(c);
}

// Keeps the table pointers without copying the records, so the tables must last until the
// registration has been checked. Both counts are stored as given, and their agreement is left to
// the checker.
void ne_eqn_group_set_zc_ranges(NeGroup group, const SourceRange* ranges, int32_t n_ranges, const ZcDataEntry* data,
                                int32_t n_data)
{
    Builder* b = active();
    if (!b) return;
    Call c = group_call(b, Op::SetZcRanges, group);
    c.ptr1 = ranges;
    c.int1 = n_ranges;
    c.ptr2 = data;
    c.int2 = n_data;
    c.text = call_text("ne_eqn_group_set_zc_ranges", {group_text(c.handle_ok), ptr_text(ranges, "zc_range"), std::to_string(n_ranges), ptr_text(data, "zc_data"), std::to_string(n_data)});
    b->record(c);
}

// Returns a new equation even when the group is unknown, so the calls that follow on it still
// resolve to an index.
NeEquation ne_eqn_group_add_equation(NeGroup group)
{
    Builder* b = active();
    if (!b) return nullptr;
    Call c = group_call(b, Op::AddEquation, group);
    NeEquation e = b->new_equation();
    c.equation = b->equation_of(e);
    c.text = call_text("ne_eqn_group_add_equation", {group_text(c.handle_ok)}, eq_text(c.equation));
    b->record(c);
    return e;
}

// Records the start of the table and the index separately, which lets the checker see whether all
// equations share one table.
void ne_eqn_add_range(NeEquation equation, const SourceRange* table, int32_t index)
{
    Builder* b = active();
    if (!b) return;
    Call c = equation_call(b, Op::AddRange, equation);
    c.ptr1 = table;
    c.int1 = index;
    c.text = call_text("ne_eqn_add_range", {eq_text(c.equation), ptr_text(table, "eq_range"), std::to_string(index)});
    b->record(c);
}

void ne_eqn_set_differential(NeEquation equation, int32_t input)
{
    Builder* b = active();
    if (!b) return;
    Call c = equation_call(b, Op::SetDifferential, equation);
    c.int1 = input;
    c.text = call_text("ne_eqn_set_differential", {eq_text(c.equation), std::to_string(input)});
    b->record(c);
}

void ne_eqn_set_method(NeEquation equation, int32_t slot, NeAnyFn function)
{
    equation_slot_call(Op::SetMethod, "ne_eqn_set_method", equation, slot, function);
}

// The function type is erased for storage. It has to be cast back to NeRowFn before it is called,
// as the checker does when it fills in the equation.
void ne_eqn_set_param_method(NeEquation equation, int32_t slot, NeRowFn function)
{
    equation_slot_call(Op::SetParamMethod, "ne_eqn_set_param_method", equation, slot, reinterpret_cast<NeAnyFn>(function));
}

void ne_eqn_group_set_method_size(NeGroup group, int32_t slot, int32_t count)
{
    Builder* b = active();
    if (!b) return;
    Call c = group_call(b, Op::GroupSetMethodSize, group);
    c.int1 = slot;
    c.int2 = count;
    c.text = call_text("ne_eqn_group_set_method_size",
                       {group_text(c.handle_ok), std::to_string(slot), std::to_string(count)});
    b->record(c);
}

void ne_eqn_group_set_method(NeGroup group, int32_t slot, NeAnyFn function)
{
    group_slot_call(Op::GroupSetMethod, "ne_eqn_group_set_method", group, slot, function);
}

// Both functions are stored in one Call, setup in fn1 and cleanup in fn2; a null shows up in the
// text and is recorded like any other value.
void ne_eqn_group_set_setup_cleanup_fcn(NeGroup group, NeSetupFn setup, NeCleanupFn cleanup)
{
    Builder* b = active();
    if (!b) return;
    Call c = group_call(b, Op::SetSetupCleanup, group);
    c.fn1 = reinterpret_cast<NeAnyFn>(setup);
    c.fn2 = reinterpret_cast<NeAnyFn>(cleanup);
    c.text = call_text("ne_eqn_group_set_setup_cleanup_fcn", {group_text(c.handle_ok), fn_text(c.fn1), fn_text(c.fn2)});
    b->record(c);
}

// Works without an Active guard, since the handle itself leads to its source. An unknown handle
// and a missing name both give null, but only the latter is added to the asked list.
const double* ne_eqn_get_parameter(NeParamHandle handle, const char* name)
{
    standin::ParamSource* source = standin::ParamSource::from_handle(handle);
    return source ? source->lookup(name) : nullptr;
}

} // extern "C"
