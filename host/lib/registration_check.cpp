// The host's reading of a registration: the recorded builder calls walked in
// the fixed order of the protocol, with every rule they break, and the
// registration they declare (inputs, equations and their shapes, tables).
#include <algorithm>
#include <initializer_list>
#include <set>

#include "plugin.h"

namespace memhost {

// Turns the calls a builder recorded into a Registration and a list of broken rules.
// check_registration resets the result, copies the call texts and hands over to SequenceChecker,
// whose run() moves one cursor through the calls, section by section, judging them while it fills
// in the Registration. Later sections lean on what earlier ones stored, such as the input count,
// the zero-crossing count and the table pointers, so their order is part of the logic. A broken
// rule becomes a message rather than an exception, and the walk goes on where it can.
const char* shape_name(Shape shape)
{
    switch (shape) {
    case Shape::DifferentialNonlinear:
        return "differential nonlinear";
    case Shape::DifferentialConstantF:
        return "differential nonlinear, F reads no input";
    case Shape::DifferentialLinear:
        return "differential linear";
    case Shape::AlgebraicNonlinear:
        return "algebraic nonlinear";
    case Shape::AlgebraicLinear:
        return "algebraic linear";
    default:
        return "invalid";
    }
}

std::string Range::text() const
{
    return std::to_string(begin_line) + ":" + std::to_string(begin_column) + "-" + std::to_string(end_line) + ":" +
        std::to_string(end_column);
}

namespace {

using standin::Call;
using standin::Op;

// Copies a plug-in record into a Range that owns its path. A null path becomes an empty string,
// because a std::string cannot be built from null; tables() reports the empty path later.
Range read_range(const SourceRange& r)
{
    Range out;
    out.path = r.path ? r.path : "";
    out.begin_line = r.begin_line;
    out.begin_column = r.begin_column;
    out.end_line = r.end_line;
    out.end_column = r.end_column;
    out.reserved = r.reserved;
    return out;
}

// Slot sets of the five registration shapes (bit k = slot k).
constexpr unsigned bits(std::initializer_list<int> slots)
{
    // The bits are ORed, so order and repeats in the list make no difference: bits({1, 3}) is
    // binary 1010, or 10.
    unsigned b = 0;
    for (int s : slots) b |= 1u << s;
    return b;
}

// All three properties have to match together: the exact slot set, whether a differential input
// was declared, and whether a linear row was given.
struct ShapeRule {
    Shape shape;
    bool differential;
    bool linear;
    unsigned slots;
};

// No two rows hold the same combination, so at most one can match and their order carries no
// meaning. The first two differ only in NE_SLOT_DF.
constexpr ShapeRule kShapes[] = {
    {Shape::DifferentialNonlinear, true, false,
     bits({NE_SLOT_M, NE_SLOT_DM_P, NE_SLOT_F, NE_SLOT_VMF, NE_SLOT_VMM, NE_SLOT_DF_P, NE_SLOT_DF, NE_SLOT_TDF_P})},
    {Shape::DifferentialConstantF, true, false,
     bits({NE_SLOT_M, NE_SLOT_DM_P, NE_SLOT_F, NE_SLOT_VMF, NE_SLOT_VMM, NE_SLOT_DF_P, NE_SLOT_TDF_P})},
    {Shape::DifferentialLinear, true, true, bits({NE_SLOT_M, NE_SLOT_DM_P, NE_SLOT_VMM, NE_SLOT_DF_P, NE_SLOT_TDF_P})},
    {Shape::AlgebraicNonlinear, false, false,
     bits({NE_SLOT_DM_P, NE_SLOT_F, NE_SLOT_VMF, NE_SLOT_DF_P, NE_SLOT_DF, NE_SLOT_TDF_P})},
    {Shape::AlgebraicLinear, false, true, bits({NE_SLOT_DM_P, NE_SLOT_DF_P, NE_SLOT_TDF_P})},
};

// Slots 2 and 5 do not exist.
bool valid_slot(int32_t slot)
{
    // A slot number comes straight from the recorded call and has to pass here before it is used
    // as a subscript of eq.slots.
    switch (slot) {
    case NE_SLOT_M:
    case NE_SLOT_DM_P:
    case NE_SLOT_F:
    case NE_SLOT_VMF:
    case NE_SLOT_VMM:
    case NE_SLOT_DF_P:
    case NE_SLOT_DF:
    case NE_SLOT_TDF_P:
        return true;
    default:
        return false;
    }
}

// Walks the recorded calls in the fixed order of the protocol.
class SequenceChecker {
public:
    SequenceChecker(standin::Builder& b, Registration& reg) : calls_(b.calls()), b_(b), reg_(reg) { }

    std::vector<std::string> run(NeGroup result)
    {
        // Handle faults are gathered over the entire recording first, so they are reported even
        // when the walk below stops early.
        for (const Call& c : calls_) {
            if (!c.handle_ok) fault("call " + c.text + " uses a handle the builder did not issue (or a second group)");
        }
        // Without the group as first call nothing further is walked, and the returned handle and
        // the tables stay unchecked.
        if (!expect(Op::AddGroup, "ne_builder_add_group")) return faults_;
        inputs();
        zero_crossing_tables();
        equations();
        group_methods();
        setup_cleanup();
        // The cursor reaches the call count only if the sections consumed everything. With 12
        // calls and a cursor of 10, the eleventh call is quoted.
        if (pos_ < calls_.size()) fault("unexpected call after the setup/cleanup registration: " + calls_[pos_].text);
        if (result == nullptr) {
            fault("the registration function returned null instead of the group handle");
        } else if (result != b_.group_handle()) {
            fault("the registration function returned a value that is not the group handle");
        }
        // Comes last because it reads the equations and the zero-crossing pointers collected by
        // the walk.
        tables();
        return faults_;
    }

private:
    const Call* peek() const { return pos_ < calls_.size() ? &calls_[pos_] : nullptr; }

    // Consumes the next call only if it has the wanted operation. On success callers find that
    // call at calls_[pos_ - 1]; on a mismatch the cursor stays put, so a later section can still
    // try the same call. The message counts calls from 1.
    bool expect(Op op, const char* what)
    {
        const Call* c = peek();
        if (!c || c->op != op) {
            fault(std::string("expected ") + what + " at call " + std::to_string(pos_ + 1) + ", found " +
                  (c ? c->text : std::string("the end of the registration")));
            return false;
        }
        ++pos_;
        return true;
    }

    // Keeps messages in the order they arise and drops exact repeats.
    void fault(const std::string& message)
    {
        if (std::find(faults_.begin(), faults_.end(), message) == faults_.end()) faults_.push_back(message);
    }

    // Expects the time, then pairs of fetch and add. The position in reg_.inputs is the input
    // index that ne_eqn_set_differential refers to later, so the time takes 0 and the first
    // element variable 1.
    void inputs()
    {
        if (!expect(Op::GetTime, "ne_builder_get_time")) return;
        int time_var = calls_[pos_ - 1].variable;
        if (!expect(Op::AddInput, "ne_eqn_group_add_input of the time")) return;
        if (calls_[pos_ - 1].variable != time_var) fault("input 0 is not the simulation time");
        reg_.inputs.push_back("time");
        while (peek() && peek()->op == Op::GetElementVariable) {
            const Call& get = calls_[pos_++];
            if (get.int1 != 0) fault("ne_builder_get_element_variable for \"" + get.name + "\" has third argument " +
                                     std::to_string(get.int1) + ", not 0");
            if (!expect(Op::AddInput, "ne_eqn_group_add_input right after fetching the variable")) return;
            // The size before the push is the index of the new input: with only the time stored it
            // is 1. An unknown handle was recorded as -1, so it differs from the fetched variable
            // as well.
            if (calls_[pos_ - 1].variable != get.variable)
                fault("input " + std::to_string(reg_.inputs.size()) + " is not the variable fetched just before it");
            reg_.inputs.push_back(get.name);
        }
    }

    // The two tables are parallel, record k of one belonging to record k of the other, hence the
    // demand for equal counts.
    void zero_crossing_tables()
    {
        if (!expect(Op::SetZcRanges, "ne_eqn_group_set_zc_ranges")) return;
        const Call& c = calls_[pos_ - 1];
        if (c.int1 != c.int2) fault("ne_eqn_group_set_zc_ranges gives two different counts");
        if (c.int1 < 0) fault("ne_eqn_group_set_zc_ranges gives a negative count");
        if (c.int1 == 0 && (c.ptr1 || c.ptr2)) fault("zero zero-crossings, but the tables are not null");
        if (c.int1 > 0 && (!c.ptr1 || !c.ptr2)) fault("zero-crossing count is positive, but a table is null");
        // A negative count is already reported; clamping it to 0 makes the later sections treat
        // the component as having no zero-crossings.
        zc_count_ = std::max(0, c.int1);
        zc_range_ = static_cast<const SourceRange*>(c.ptr1);
        zc_data_ = static_cast<const ZcDataEntry*>(c.ptr2);
    }

    // Each equation is a run of calls: add, range, then optionally the differential input, the
    // linear row and the slot functions, in that order. A missing range call ends the section
    // without storing that equation.
    void equations()
    {
        while (peek() && peek()->op == Op::AddEquation) {
            const Call& add = calls_[pos_++];
            EquationInfo eq;
            // The number of equations stored so far is the index the next one must have, for its
            // handle and its range alike.
            eq.index = static_cast<int>(reg_.equations.size());
            const std::string name = "equation " + std::to_string(eq.index);
            if (add.equation != eq.index) fault(name + " handle out of order");
            if (!expect(Op::AddRange, "ne_eqn_add_range")) return;
            const Call& range = calls_[pos_ - 1];
            if (range.equation != eq.index) fault("ne_eqn_add_range is not for " + name);
            if (range.int1 != eq.index) fault(name + " attaches range index " + std::to_string(range.int1) + ", not its own index");
            if (!range.ptr1) fault(name + " attaches a null range table");
            // Equation 0 sets the table and the others must repeat its pointer: equation 2 passes
            // the same table with index 2. Ranges are read from that first table.
            if (eq.index == 0)
                eq_table_ = static_cast<const SourceRange*>(range.ptr1);
            else if (range.ptr1 != eq_table_)
                fault(name + " passes a different range table (it must be the start of s_eq_range)");
            // A negative index has been reported just above and must not become a subscript.
            if (eq_table_ && range.int1 >= 0) eq.range = read_range(eq_table_[range.int1]);
            if (peek() && peek()->op == Op::SetDifferential) {
                const Call& d = calls_[pos_++];
                if (d.equation != eq.index) fault("ne_eqn_set_differential is not for " + name);
                eq.differential = d.int1;
                // With three inputs, the time and two variables, the valid values are 1 and 2.
                // Zero is refused because input 0 is the time.
                if (d.int1 < 1 || d.int1 >= static_cast<int32_t>(reg_.inputs.size()))
                    fault(name + " has differential input " + std::to_string(d.int1) + ", outside the inputs 1.." +
                          std::to_string(reg_.inputs.size() - 1));
            }
            if (peek() && peek()->op == Op::SetParamMethod) {
                const Call& p = calls_[pos_++];
                if (p.equation != eq.index) fault("ne_eqn_set_param_method is not for " + name);
                if (p.int1 != 0) fault(name + " registers its linear row in parameter slot " + std::to_string(p.int1));
                if (!p.fn1) fault(name + " registers a null linear row");
                eq.c1 = reinterpret_cast<NeRowFn>(p.fn1);
            }
            int32_t last = -1;
            while (peek() && peek()->op == Op::SetMethod) {
                const Call& s = calls_[pos_++];
                if (s.equation != eq.index) fault("ne_eqn_set_method is not for " + name);
                // A slot that does not exist is skipped before it can reach the array, and it
                // leaves last unchanged.
                if (!valid_slot(s.int1)) {
                    fault(name + " registers slot " + std::to_string(s.int1) + ", which does not exist");
                    continue;
                }
                if (s.int1 <= last) fault(name + " registers slot " + std::to_string(s.int1) + " after slot " +
                                          std::to_string(last) + " (slots must ascend)");
                if (!s.fn1) fault(name + " registers a null function in slot " + std::to_string(s.int1));
                // Holds the highest slot so far: for 7, 3, 4 both 3 and 4 are reported, whereas
                // holding the latest would let 4 pass. A repeated slot fails the comparison too.
                last = std::max(last, s.int1);
                eq.slots[s.int1] = s.fn1;
                eq.slot_order.push_back(s.int1);
            }
            // Has to follow the calls above, which supply the properties it compares, and precede
            // the push, which stores a copy.
            shape(eq, name);
            reg_.equations.push_back(eq);
        }
        if (reg_.equations.empty()) fault("the group has no equation");
    }

    void shape(EquationInfo& eq, const std::string& name)
    {
        // Only non-null functions count, so a slot registered with null is treated as absent when
        // the shape is matched.
        unsigned set = 0;
        for (int s = 0; s < NE_EQN_SLOTS; ++s)
            if (eq.slots[s]) set |= 1u << s;
        for (const ShapeRule& rule : kShapes) {
            // The sets are compared for equality, so an extra slot fails just as a missing one
            // does.
            if (rule.slots == set && rule.differential == (eq.differential >= 0) && rule.linear == (eq.c1 != nullptr)) {
                eq.shape = rule.shape;
                return;
            }
        }
        // A resulting message could be: equation 2 registers slots {3, 7} as algebraic, which is
        // none of the five shapes.
        std::string slots;
        for (int s = 0; s < NE_EQN_SLOTS; ++s)
            if (eq.slots[s]) slots += (slots.empty() ? "" : ", ") + std::to_string(s);
        fault(name + " registers slots {" + slots + "}" + (eq.c1 ? " with a linear row" : "") +
              (eq.differential >= 0 ? " as differential" : " as algebraic") + ", which is none of the five shapes");
    }

    void group_methods()
    {
        // No group method is due in this case; setup_cleanup() reports those that turn up anyway.
        if (zc_count_ == 0) return;
        // Indexed by the two slot constants, which therefore have to be 0 and 1.
        int32_t sizes[2] = {-1, -1};
        // The order is fixed: size then function for NE_GROUP_ZC, followed by the same pair for
        // NE_GROUP_MODE.
        for (int32_t slot : {NE_GROUP_ZC, NE_GROUP_MODE}) {
            if (!expect(Op::GroupSetMethodSize, "ne_eqn_group_set_method_size")) return;
            const Call& s = calls_[pos_ - 1];
            if (s.int1 != slot) fault("group method size for slot " + std::to_string(s.int1) + " where slot " + std::to_string(slot) + " is due");
            sizes[slot] = s.int2;
            if (!expect(Op::GroupSetMethod, "ne_eqn_group_set_method")) return;
            const Call& m = calls_[pos_ - 1];
            if (m.int1 != slot) fault("group method for slot " + std::to_string(m.int1) + " where slot " + std::to_string(slot) + " is due");
            if (!m.fn1) fault("null group method in slot " + std::to_string(slot));
            if (slot == NE_GROUP_ZC)
                reg_.zc = reinterpret_cast<NeValueFn>(m.fn1);
            else
                reg_.mode = reinterpret_cast<NeListFn>(m.fn1);
        }
        if (sizes[NE_GROUP_ZC] != zc_count_)
            fault("eqn_zc method size " + std::to_string(sizes[NE_GROUP_ZC]) + " differs from the " + std::to_string(zc_count_) + " zero-crossing records");
        if (sizes[NE_GROUP_MODE] < 1) fault("a component with zero-crossings must have mode flags (method size of eqn_mode is " + std::to_string(sizes[NE_GROUP_MODE]) + ")");
        reg_.n_modes = std::max(0, sizes[NE_GROUP_MODE]);
    }

    void setup_cleanup()
    {
        // Stray group methods are skipped as one run with a single message, so that the
        // setup/cleanup call behind them can still be checked.
        if (peek() && (peek()->op == Op::GroupSetMethodSize || peek()->op == Op::GroupSetMethod)) {
            fault("group methods registered although the component declares no zero-crossings");
            while (peek() && (peek()->op == Op::GroupSetMethodSize || peek()->op == Op::GroupSetMethod)) ++pos_;
        }
        if (!expect(Op::SetSetupCleanup, "ne_eqn_group_set_setup_cleanup_fcn")) return;
        const Call& c = calls_[pos_ - 1];
        if (!c.fn1 || !c.fn2) fault("null setup or cleanup function");
        reg_.setup = reinterpret_cast<NeSetupFn>(c.fn1);
        reg_.cleanup = reinterpret_cast<NeCleanupFn>(c.fn2);
    }

    void tables()
    {
        // Gathers the distinct paths of equations and zero-crossings; more than one entry means
        // they disagree. An empty path counts as an entry of its own.
        std::set<std::string> paths;
        for (const EquationInfo& eq : reg_.equations) {
            if (eq.range.path.empty()) fault("source range of equation " + std::to_string(eq.index) + " has no path");
            if (eq.range.reserved != 0) fault("source range of equation " + std::to_string(eq.index) + " has a non-zero trailing field");
            paths.insert(eq.range.path);
        }
        // Each step reads one record from both tables, so the loop does not start if either is
        // null.
        for (int32_t k = 0; k < zc_count_ && zc_range_ && zc_data_; ++k) {
            ZcInfo z;
            z.range = read_range(zc_range_[k]);
            const ZcDataEntry& d = zc_data_[k];
            // Taken before nulls turn into empty strings below, since the two could not be told
            // apart afterwards.
            z.strings_present = d.name && d.text0 && d.text1;
            z.name = d.name ? d.name : "";
            z.text0 = d.text0 ? d.text0 : "";
            z.text1 = d.text1 ? d.text1 : "";
            z.one = d.one;
            z.index = d.index;
            const std::string name = "zero-crossing record " + std::to_string(k);
            if (z.range.path.empty()) fault("source range of zero-crossing " + std::to_string(k) + " has no path");
            if (z.range.reserved != 0) fault("source range of zero-crossing " + std::to_string(k) + " has a non-zero trailing field");
            if (!z.strings_present) fault(name + " has a null string pointer");
            if (!z.name.empty() || !z.text0.empty() || !z.text1.empty()) fault(name + " has a non-empty string");
            if (z.one != 1) fault(name + " has " + std::to_string(z.one) + " in its second field, not 1");
            // Records are numbered from 0 in table order, so the third one must carry 2.
            if (z.index != static_cast<uint64_t>(k)) fault(name + " carries index " + std::to_string(z.index));
            paths.insert(z.range.path);
            reg_.zero_crossings.push_back(z);
        }
        if (paths.size() > 1) fault("the source ranges carry different component paths");
        if (!reg_.equations.empty()) reg_.path = reg_.equations[0].range.path;
    }

    // A reference into the builder, which must outlive the checker. Recording more calls during
    // the walk could invalidate the Call references held by the sections.
    const std::vector<Call>& calls_;
    standin::Builder& b_;
    Registration& reg_;
    size_t pos_ = 0;
    int32_t zc_count_ = 0;
    const SourceRange* zc_range_ = nullptr;
    const ZcDataEntry* zc_data_ = nullptr;
    const SourceRange* eq_table_ = nullptr;
    std::vector<std::string> faults_;
};

} // namespace

// An empty result means that no checked rule was broken. The tables are read through the recorded
// pointers and must still exist here; paths and strings are copied into reg, while functions are
// kept as pointers.
std::vector<std::string> check_registration(standin::Builder& builder, NeGroup result, Registration& reg)
{
    // The walk appends to the lists in reg and numbers equations by their count, so leftovers from
    // an earlier use would shift the indices.
    reg = Registration{};
    for (const Call& c : builder.calls()) reg.calls.push_back(c.text);
    return SequenceChecker(builder, reg).run(result);
}

} // namespace memhost
