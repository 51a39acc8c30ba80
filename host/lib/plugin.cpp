/*
 * Loads a plug-in, validates how it registers itself and runs its methods under guard.
 * Plugin::load checks the file, obtains the registration function through mexFunction and lets a
 * recording builder capture its calls; SequenceChecker then replays that record in protocol order,
 * filling a Registration and collecting faults. An Instance adds a parameter record to a valid
 * registration, and its methods pass through checked, which calls the plug-in twice to expose
 * stray, missing or unstable output. The plug-in must stay loaded while any function pointer taken
 * from it is in use.
 */
#include "plugin.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "binary_info.h"

namespace memhost {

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

// Written as begin line and column, then end line and column, such as "12:5-12:30".
std::string Range::text() const
{
    return std::to_string(begin_line) + ":" + std::to_string(begin_column) + "-" + std::to_string(end_line) + ":" +
        std::to_string(end_column);
}

namespace {

using standin::Call;
using standin::Op;

// Copies one table record out of the plug-in. A null path becomes an empty string, which tables()
// later reports, instead of an invalid string construction here.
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
    // For example {1, 7, 9} gives 2 + 128 + 512 = 642. Being constexpr, it builds the table below
    // at compile time.
    unsigned b = 0;
    for (int s : slots) b |= 1u << s;
    return b;
}

// One permitted combination. An equation matches only if its slot set is equal to the mask and
// both flags agree; a superset of the slots is no match.
struct ShapeRule {
    Shape shape;
    bool differential;
    bool linear;
    unsigned slots;
};

// Slots 1, 7 and 9 occur in every row, slot 0 only in the differential ones, and 3 and 4 only in
// the nonlinear ones. The first two rows differ just by slot 8. A new shape needs a row here and a
// name in shape_name.
constexpr ShapeRule kShapes[] = {
    {Shape::DifferentialNonlinear, true, false, bits({0, 1, 3, 4, 6, 7, 8, 9})},
    {Shape::DifferentialConstantF, true, false, bits({0, 1, 3, 4, 6, 7, 9})},
    {Shape::DifferentialLinear, true, true, bits({0, 1, 6, 7, 9})},
    {Shape::AlgebraicNonlinear, false, false, bits({1, 3, 4, 7, 8, 9})},
    {Shape::AlgebraicLinear, false, true, bits({1, 7, 9})},
};

// Slots 2 and 5 are gaps in the numbering. This test also bounds the index used to store into the
// slot array, so it must come before any store.
bool valid_slot(int32_t slot) { return slot == 0 || slot == 1 || slot == 3 || slot == 4 || (slot >= 6 && slot <= 9); }

// Walks the recorded calls in the fixed order of the protocol.
class SequenceChecker {
public:
    // Keeps references to the builder, its call list and the registration being filled, so all of
    // them must outlive the checker.
    SequenceChecker(standin::Builder& b, Registration& reg) : calls_(b.calls()), b_(b), reg_(reg) { }

    // Runs the stages in protocol order over one shared position. A stage that gives up leaves the
    // position where it stopped and the next one tries from there, so a single slip can lead to
    // several faults, with the earliest one first.
    std::vector<std::string> run(NeGroup result)
    {
        // Handles are checked over the whole record up front, so a bad handle is reported even
        // when the sequence breaks off before reaching that call.
        for (const Call& c : calls_) {
            if (!c.handle_ok) fault("call " + c.text + " uses a handle the builder did not issue (or a second group)");
        }
        // Without a group the remaining calls have nothing to belong to, so checking ends here.
        if (!expect(Op::AddGroup, "ne_builder_add_group")) return faults_;
        inputs();
        zero_crossing_tables();
        equations();
        group_methods();
        setup_cleanup();
        // Whatever remains after the last stage is surplus; only its first call is named.
        if (pos_ < calls_.size()) fault("unexpected call after the setup/cleanup registration: " + calls_[pos_].text);
        if (result == nullptr) {
            fault("the registration function returned null instead of the group handle");
        } else if (result != b_.group_handle()) {
            fault("the registration function returned a value that is not the group handle");
        }
        // Runs last because it needs the equations and the table pointers that the earlier stages
        // gathered.
        tables();
        return faults_;
    }

private:
    // Looks at the next call without consuming it; null marks the end of the record, so callers
    // test it before reading op.
    const Call* peek() const { return pos_ < calls_.size() ? &calls_[pos_] : nullptr; }

    // Consumes the next call if it has the wanted operation, after which the caller finds it at
    // calls_[pos_ - 1]. On a mismatch the position stays put, so an optional or later stage can
    // still claim the call. Positions in messages count from 1.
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

    void fault(const std::string& message)
    {
        // Repeated messages are dropped but the order of discovery is kept, since the loader
        // quotes the first entry.
        if (std::find(faults_.begin(), faults_.end(), message) == faults_.end()) faults_.push_back(message);
    }

    // Input 0 must be the time. After it, each variable has to be fetched and added as an adjacent
    // pair, and the order of the pairs sets the input indices used everywhere else.
    void inputs()
    {
        if (!expect(Op::GetTime, "ne_builder_get_time")) return;
        // Remembers which variable the time call returned, so that the following add can be
        // matched by identity and not just by kind.
        int time_var = calls_[pos_ - 1].variable;
        if (!expect(Op::AddInput, "ne_eqn_group_add_input of the time")) return;
        if (calls_[pos_ - 1].variable != time_var) fault("input 0 is not the simulation time");
        reg_.inputs.push_back("time");
        while (peek() && peek()->op == Op::GetElementVariable) {
            const Call& get = calls_[pos_++];
            if (get.int1 != 0) fault("ne_builder_get_element_variable for \"" + get.name + "\" has third argument " +
                                     std::to_string(get.int1) + ", not 0");
            if (!expect(Op::AddInput, "ne_eqn_group_add_input right after fetching the variable")) return;
            // The name is appended only after this comparison, so the current size is the index of
            // the input being checked.
            if (calls_[pos_ - 1].variable != get.variable)
                fault("input " + std::to_string(reg_.inputs.size()) + " is not the variable fetched just before it");
            reg_.inputs.push_back(get.name);
        }
    }

    // The call is required even for a component without zero-crossings, which then passes zero
    // counts and two null tables. A positive count needs both tables.
    void zero_crossing_tables()
    {
        if (!expect(Op::SetZcRanges, "ne_eqn_group_set_zc_ranges")) return;
        const Call& c = calls_[pos_ - 1];
        if (c.int1 != c.int2) fault("ne_eqn_group_set_zc_ranges gives two different counts");
        if (c.int1 < 0) fault("ne_eqn_group_set_zc_ranges gives a negative count");
        if (c.int1 == 0 && (c.ptr1 || c.ptr2)) fault("zero zero-crossings, but the tables are not null");
        if (c.int1 > 0 && (!c.ptr1 || !c.ptr2)) fault("zero-crossing count is positive, but a table is null");
        // A negative count has been reported above; clamping it keeps later stages from looping or
        // comparing with it.
        zc_count_ = std::max(0, c.int1);
        zc_range_ = static_cast<const SourceRange*>(c.ptr1);
        zc_data_ = static_cast<const ZcDataEntry*>(c.ptr2);
    }

    // Each equation is a group of calls: add, range, an optional differential input, an optional
    // linear row, then its methods. The shape is judged once the methods end, and the equation is
    // stored even with faults so that later indices stay aligned.
    void equations()
    {
        while (peek() && peek()->op == Op::AddEquation) {
            const Call& add = calls_[pos_++];
            EquationInfo eq;
            // Indices follow the order of registration, so the number of equations stored so far
            // is the index this one must carry.
            eq.index = static_cast<int>(reg_.equations.size());
            const std::string name = "equation " + std::to_string(eq.index);
            if (add.equation != eq.index) fault(name + " handle out of order");
            if (!expect(Op::AddRange, "ne_eqn_add_range")) return;
            const Call& range = calls_[pos_ - 1];
            if (range.equation != eq.index) fault("ne_eqn_add_range is not for " + name);
            if (range.int1 != eq.index) fault(name + " attaches range index " + std::to_string(range.int1) + ", not its own index");
            if (!range.ptr1) fault(name + " attaches a null range table");
            // The first equation fixes the start of the range table. The others must pass that
            // same pointer with their own index; equation 2 passes the table start and 2, not a
            // pointer to the third record.
            if (eq.index == 0)
                eq_table_ = static_cast<const SourceRange*>(range.ptr1);
            else if (range.ptr1 != eq_table_)
                fault(name + " passes a different range table (it must be the start of s_eq_range)");
            // A null table or a negative index leaves the range at its defaults instead of reading
            // through it.
            if (eq_table_ && range.int1 >= 0) eq.range = read_range(eq_table_[range.int1]);
            if (peek() && peek()->op == Op::SetDifferential) {
                const Call& d = calls_[pos_++];
                if (d.equation != eq.index) fault("ne_eqn_set_differential is not for " + name);
                eq.differential = d.int1;
                // Input 0 is the time and cannot be differentiated: with four inputs the valid
                // values are 1 to 3.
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
            // Starting at -1 lets slot 0 come first. The comparison is strict, so a slot
            // registered twice is reported as well.
            int32_t last = -1;
            while (peek() && peek()->op == Op::SetMethod) {
                const Call& s = calls_[pos_++];
                if (s.equation != eq.index) fault("ne_eqn_set_method is not for " + name);
                // An unknown slot is skipped without being stored, because its number may lie
                // outside the slot array.
                if (!valid_slot(s.int1)) {
                    fault(name + " registers slot " + std::to_string(s.int1) + ", which does not exist");
                    continue;
                }
                if (s.int1 <= last) fault(name + " registers slot " + std::to_string(s.int1) + " after slot " +
                                          std::to_string(last) + " (slots must ascend)");
                if (!s.fn1) fault(name + " registers a null function in slot " + std::to_string(s.int1));
                // Keeps the highest slot seen: in the order 1, 7, 3, 4 both 3 and 4 are reported
                // as coming after 7.
                last = std::max(last, s.int1);
                // Stored in spite of an ordering fault, so the shape check judges the full set of
                // slots and adds no misleading second fault.
                eq.slots[s.int1] = s.fn1;
                eq.slot_order.push_back(s.int1);
            }
            shape(eq, name);
            reg_.equations.push_back(eq);
        }
        if (reg_.equations.empty()) fault("the group has no equation");
    }

    // Picks the row of kShapes that equals what was registered. A slot given a null function
    // counts as empty, so it usually causes a shape fault besides its own.
    void shape(EquationInfo& eq, const std::string& name)
    {
        unsigned set = 0;
        for (int s = 0; s < NE_EQN_SLOTS; ++s)
            if (eq.slots[s]) set |= 1u << s;
        for (const ShapeRule& rule : kShapes) {
            if (rule.slots == set && rule.differential == (eq.differential >= 0) && rule.linear == (eq.c1 != nullptr)) {
                eq.shape = rule.shape;
                return;
            }
        }
        std::string slots;
        for (int s = 0; s < NE_EQN_SLOTS; ++s)
            if (eq.slots[s]) slots += (slots.empty() ? "" : ", ") + std::to_string(s);
        // No rule matched: the message lists the slots actually filled, plus the linear and
        // differential state, which together are all the rules compare.
        fault(name + " registers slots {" + slots + "}" + (eq.c1 ? " with a linear row" : "") +
              (eq.differential >= 0 ? " as differential" : " as algebraic") + ", which is none of the five shapes");
    }

    void group_methods()
    {
        // Nothing is due without zero-crossings; stray group methods are then caught by
        // setup_cleanup.
        if (zc_count_ == 0) return;
        // For each of the two slots a size call comes first and the method call second. The -1
        // start value cannot pass for a declared size.
        int32_t sizes[2] = {-1, -1};
        for (int32_t slot = 0; slot < 2; ++slot) {
            if (!expect(Op::GroupSetMethodSize, "ne_eqn_group_set_method_size")) return;
            const Call& s = calls_[pos_ - 1];
            if (s.int1 != slot) fault("group method size for slot " + std::to_string(s.int1) + " where slot " + std::to_string(slot) + " is due");
            sizes[slot] = s.int2;
            if (!expect(Op::GroupSetMethod, "ne_eqn_group_set_method")) return;
            const Call& m = calls_[pos_ - 1];
            if (m.int1 != slot) fault("group method for slot " + std::to_string(m.int1) + " where slot " + std::to_string(slot) + " is due");
            if (!m.fn1) fault("null group method in slot " + std::to_string(slot));
            // The two methods write different element types, doubles for the signals and 32-bit
            // integers for the flags, hence the two casts.
            if (slot == NE_GROUP_ZC)
                reg_.zc = reinterpret_cast<NeValueFn>(m.fn1);
            else
                reg_.mode = reinterpret_cast<NeListFn>(m.fn1);
        }
        // The signal method's size is the length of its output, so it must agree with the number
        // of records in the tables; three records need size 3.
        if (sizes[0] != zc_count_)
            fault("eqn_zc method size " + std::to_string(sizes[0]) + " differs from the " + std::to_string(zc_count_) + " zero-crossing records");
        if (sizes[1] < 1) fault("a component with zero-crossings must have mode flags (method size of eqn_mode is " + std::to_string(sizes[1]) + ")");
        // Clamped because this count later becomes a vector size, where a negative number would
        // turn into a huge one.
        reg_.n_modes = std::max(0, sizes[1]);
    }

    void setup_cleanup()
    {
        if (peek() && (peek()->op == Op::GroupSetMethodSize || peek()->op == Op::GroupSetMethod)) {
            // Reported once for the whole run of such calls; skipping them lets the setup call
            // behind them still be found and checked.
            fault("group methods registered although the component declares no zero-crossings");
            while (peek() && (peek()->op == Op::GroupSetMethodSize || peek()->op == Op::GroupSetMethod)) ++pos_;
        }
        if (!expect(Op::SetSetupCleanup, "ne_eqn_group_set_setup_cleanup_fcn")) return;
        const Call& c = calls_[pos_ - 1];
        if (!c.fn1 || !c.fn2) fault("null setup or cleanup function");
        // Stored even when null. The fault above makes load refuse the plug-in, so no Instance
        // gets to call it.
        reg_.setup = reinterpret_cast<NeSetupFn>(c.fn1);
        reg_.cleanup = reinterpret_cast<NeCleanupFn>(c.fn2);
    }

    // Checks the contents of the tables, not the calls, and copies the zero-crossing records into
    // the registration.
    void tables()
    {
        // Collects distinct paths: all records of one component must name the same one, so more
        // than one entry is a fault.
        std::set<std::string> paths;
        for (const EquationInfo& eq : reg_.equations) {
            if (eq.range.path.empty()) fault("source range of equation " + std::to_string(eq.index) + " has no path");
            if (eq.range.reserved != 0) fault("source range of equation " + std::to_string(eq.index) + " has a non-zero trailing field");
            paths.insert(eq.range.path);
        }
        // The loop also stops on a null table; that mismatch with a positive count was already
        // reported when the tables were registered.
        for (int32_t k = 0; k < zc_count_ && zc_range_ && zc_data_; ++k) {
            ZcInfo z;
            z.range = read_range(zc_range_[k]);
            const ZcDataEntry& d = zc_data_[k];
            // Recorded before nulls are replaced by empty strings, since afterwards the two cases
            // look the same.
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
            // Each record repeats its own position, so record 2 must carry index 2.
            if (z.index != static_cast<uint64_t>(k)) fault(name + " carries index " + std::to_string(z.index));
            paths.insert(z.range.path);
            // Faulty records are kept too, so list positions continue to match the table.
            reg_.zero_crossings.push_back(z);
        }
        if (paths.size() > 1) fault("the source ranges carry different component paths");
        // Equation 0 stands for the component, as the paths were just required to agree.
        if (!reg_.equations.empty()) reg_.path = reg_.equations[0].range.path;
    }

    const std::vector<Call>& calls_;
    standin::Builder& b_;
    Registration& reg_;
    // Index of the next call to check. It only moves forward, and after a successful expect it is
    // one past the matched call.
    size_t pos_ = 0;
    // Stays 0 if the table call is missing, in which case the group method stage expects nothing.
    int32_t zc_count_ = 0;
    const SourceRange* zc_range_ = nullptr;
    const ZcDataEntry* zc_data_ = nullptr;
    // This and the two table pointers above refer to the plug-in's own memory; what must last is
    // copied out of them.
    const SourceRange* eq_table_ = nullptr;
    std::vector<std::string> faults_;
};

// Fill values of the checked output buffers: two passes with different fills
// tell an unwritten element from one that happens to equal a fill.
constexpr size_t kCanary = 4;
// Both patterns are NaNs, so arithmetic on an element that was never written gives no plausible
// number. They also differ from each other, as the two-pass test requires.
constexpr uint64_t kFillDouble[2] = {0x7ff8dead0000a5a5ull, 0xfff4beef00005a5aull};
// Neither value is -1, so an unwritten entry cannot be taken for the end of a list.
constexpr int32_t kFillInt[2] = {0x5a5a5a5a, 0x3c3c3c3c};
constexpr uint8_t kFillByte[2] = {0xa5, 0x5a};

template <typename T>
T fill_value(int pass);
template <>
double fill_value<double>(int pass)
{
    // Copying the bytes keeps the exact NaN pattern without reading an integer through a double
    // pointer.
    double d;
    std::memcpy(&d, &kFillDouble[pass], sizeof d);
    return d;
}
template <>
int32_t fill_value<int32_t>(int pass) { return kFillInt[pass]; }
template <>
uint8_t fill_value<uint8_t>(int pass) { return kFillByte[pass]; }

// Compares representations, since a NaN never equals itself with == and the fills for doubles are
// NaNs. It also tells 0.0 from -0.0.
template <typename T>
bool same_bits(T a, T b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

// Calls invoke(buffer) twice; `length` is the expected length, or 0 for an
// index list (closed by -1, at most max_list entries plus the terminator).
template <typename T, typename Invoke>
std::vector<T> checked(const std::string& what, size_t length, size_t max_list, Invoke invoke)
{
    // Length 0 selects list mode, so a caller whose fixed length could be zero must rule that out
    // first, as Instance::df does.
    const bool is_list = length == 0;
    // With four inputs a list has room for 4 + 1 = 5 entries; with the 4 guard elements behind
    // them the buffer holds 9.
    const size_t room = is_list ? max_list + 1 : length;
    std::vector<T> results[2];
    size_t written[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
        // A new buffer for each pass, filled completely, so that nothing written by the first call
        // can hide an omission in the second.
        std::vector<T> buf(room + kCanary, fill_value<T>(pass));
        invoke(buf.data());
        size_t n = room;
        if (is_list) {
            n = room;
            // The first -1 ends the list, and n then counts it as part of the output.
            for (size_t k = 0; k < room; ++k) {
                if (same_bits<T>(buf[k], T(NE_LIST_END))) {
                    n = k + 1;
                    break;
                }
            }
            // n == room is ambiguous: either the terminator sits in the last place or none was
            // found. Looking at the last element settles it.
            if (n == room && !same_bits<T>(buf[room - 1], T(NE_LIST_END)))
                throw OutputFault(what + " writes an index list that is not closed by -1 within " + std::to_string(room) + " entries");
        }
        // Covers the guard elements and, for a list, also the unused room behind its terminator. A
        // list {0, -1} that goes on to write a third entry is therefore a fault.
        for (size_t k = n; k < buf.size(); ++k) {
            if (!same_bits(buf[k], fill_value<T>(pass)))
                throw OutputFault(what + " writes past its output: element " + std::to_string(k) + " of " + std::to_string(n) + " was changed");
        }
        written[pass] = n;
        results[pass].assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (written[0] != written[1]) throw OutputFault(what + " writes lists of different lengths on two calls");
    for (size_t k = 0; k < written[0]; ++k) {
        // An element is unwritten only if it shows each pass's own fill. A method that really
        // returns the byte 0xa5 matches the first fill but not 0x5a in the second pass, so it
        // passes.
        if (same_bits(results[0][k], fill_value<T>(0)) && same_bits(results[1][k], fill_value<T>(1)))
            throw OutputFault(what + " leaves element " + std::to_string(k) + " of its output unwritten");
        // Differing bits are accepted when the first result is a NaN, because the payload or sign
        // of a NaN carries no value to compare.
        if (!is_list && !same_bits(results[0][k], results[1][k]) && !(results[0][k] != results[0][k]))
            throw OutputFault(what + " gives different values on two identical calls (element " + std::to_string(k) + ")");
    }
    // For an index list the result still includes the closing -1, so it is never empty; callers
    // subtract or drop it.
    return results[0];
}

// Only tells a missing path from an existing one, so that the message can say "file not found"
// before any parsing.
bool file_exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

std::vector<std::string> check_registration(standin::Builder& builder, NeGroup result, Registration& reg)
{
    // Starts from an empty registration, because the checker appends to its lists and would
    // otherwise add to earlier contents.
    reg = Registration{};
    // The text of every call is saved before checking starts, so the record is complete even if
    // the checker stops early.
    for (const Call& c : builder.calls()) reg.calls.push_back(c.text);
    return SequenceChecker(builder, reg).run(result);
}

// Returns a plug-in only when file, entry point and registration have all passed; otherwise it
// throws LoadError. The order is deliberate: file checks, then the library's own code, then the
// protocol.
std::shared_ptr<Plugin> Plugin::load(const std::string& path)
{
    const std::string where = "plug-in " + path + ": ";
    if (!file_exists(path)) throw LoadError(where + "file not found");
    BinaryInfo info;
    std::string error;
    if (!read_binary_info(path, info, error)) throw LoadError(where + error);
    const std::string format = format_name(host_format());
    // Two different messages: an unrecognised file names the format expected, a recognised foreign
    // one names the format found.
    if (info.format != host_format())
        throw LoadError(where + "not a shared library (" +
                        (info.format == BinaryInfo::Format::Unknown ? "unknown file format, expected " + format
                                                                    : std::string(format_name(info.format)) + " file") +
                        ")");
    // Format alone is not enough, as one format can hold code for several processors and word
    // sizes.
    if (info.arch != host_arch() || info.bits != host_bits())
        throw LoadError(where + "wrong architecture: the file is " + std::to_string(info.bits) + "-bit " + info.arch +
                        ", this host is " + std::to_string(host_bits()) + "-bit " + host_arch());
    if (!info.shared_object) throw LoadError(where + "not a shared library (" + format + " file of another type)");
    // Header fields may be intact in a file that was only partly copied, so the extent of the
    // segments is compared with the real size.
    if (info.segments_end > info.file_size)
        throw LoadError(where + "truncated: its loadable segments end at byte " + std::to_string(info.segments_end) +
                        ", the file has " + std::to_string(info.file_size));
    std::shared_ptr<Plugin> p(new Plugin);
    p->file_ = path;
    if (!p->lib_.open(path, error)) throw LoadError(where + "cannot be loaded: " + error);
    const std::string entry = entry_export_name();
    auto mex = reinterpret_cast<void (*)(HostEntryRecord*)>(p->lib_.symbol(entry.c_str()));
    if (!mex)
        throw LoadError(where + "has no export named mexFunction" +
                        (entry == "mexFunction" ? std::string() : " (\"" + entry + "\" in this format)"));

    // The record is larger than the three fields the plug-in knows; every
    // field but the third must come back untouched.
    constexpr size_t kFields = 8;
    void* fields[kFields];
    // The guard values run from 0xA1B2C300 to 0xA1B2C307, skipping the third field, so each
    // position has its own expected content.
    for (size_t k = 0; k < kFields; ++k) fields[k] = reinterpret_cast<void*>(uintptr_t(0xA1B2C300u + k));
    fields[2] = nullptr;
    void* before[kFields];
    std::memcpy(before, fields, sizeof fields);
    mex(reinterpret_cast<HostEntryRecord*>(fields));
    for (size_t k = 0; k < kFields; ++k) {
        // The third field is the only one the plug-in may set; any other change means it assumes a
        // different record layout.
        if (k != 2 && fields[k] != before[k])
            throw LoadError(where + "mexFunction changed field " + std::to_string(k + 1) + " of the host's record");
    }
    if (!fields[2]) throw LoadError(where + "mexFunction left the third field of the host's record unset");
    // The function pointer belongs to the library held by lib_ in the same object, so it stays
    // callable as long as the Plugin lives.
    p->group_setup_ = reinterpret_cast<NeGroupSetupFn>(fields[2]);

    std::vector<std::string> violations;
    // The stored registration comes from the same routine that callers can use to repeat it, so
    // both runs are read by identical rules.
    p->reg_ = p->register_again(&violations);
    if (!violations.empty()) {
        std::string message = where + "the registration breaks the protocol: " + violations.front();
        if (violations.size() > 1) message += " (and " + std::to_string(violations.size() - 1) + " more)";
        throw LoadError(message);
    }
    return p;
}

Registration Plugin::register_again(std::vector<std::string>* violations) const
{
    standin::Builder builder;
    NeGroup result;
    {
        // The inner scope ends the builder's active period as soon as the function returns, before
        // the recorded calls are checked.
        standin::Builder::Active active(builder);
        result = group_setup_(builder.handle());
    }
    Registration reg;
    std::vector<std::string> faults = check_registration(builder, result, reg);
    if (violations) *violations = std::move(faults);
    return reg;
}

Instance::Instance(std::shared_ptr<const Plugin> plugin, const ParamMap& params)
    : plugin_(std::move(plugin)),
      zero_inputs_(plugin_->input_count(), 0.0),
      zero_modes_(static_cast<size_t>(plugin_->registration().n_modes), 0)
{
    // The names in asked_ follow setup_eqn's requests, which is how slot k of the record gets its
    // name.
    standin::ParamSource source(params);
    record_ = static_cast<double*>(reg().setup(source.handle()));
    asked_ = source.asked();
    if (!record_) throw LoadError("plug-in " + plugin_->file() + ": setup_eqn returned no parameter record");
}

Instance::~Instance()
{
    // Cleanup must be the plug-in's own function, as its allocator may differ from the host's.
    if (record_) reg().cleanup(record_);
}

MethodContext Instance::context(const std::vector<double>& inputs, const std::vector<int32_t>& modes) const
{
    // Checked before every call that takes a point: the plug-in would read past a shorter vector
    // without noticing.
    if (inputs.size() != input_count())
        throw std::invalid_argument("expected " + std::to_string(input_count()) + " inputs, got " + std::to_string(inputs.size()));
    if (modes.size() != static_cast<size_t>(reg().n_modes))
        throw std::invalid_argument("expected " + std::to_string(reg().n_modes) + " mode flags, got " + std::to_string(modes.size()));
    MethodContext ctx;
    ctx.inputs = inputs.data();
    ctx.modes = modes.empty() ? nullptr : modes.data();
    ctx.reserved = nullptr;
    ctx.params = record_;
    return ctx;
}

namespace {
// The returned reference points into the registration, so it is valid as long as the plug-in is.
const EquationInfo& equation(const Registration& reg, int eq)
{
    if (eq < 0 || eq >= static_cast<int>(reg.equations.size()))
        throw std::invalid_argument("no equation " + std::to_string(eq));
    return reg.equations[static_cast<size_t>(eq)];
}

std::string method_name(int eq, int32_t slot)
{
    return std::string(standin::slot_stem(slot)) + " of equation " + std::to_string(eq);
}

void require(const EquationInfo& e, int32_t slot)
{
    // Reached before the function pointer is used, so an optional method that is absent ends in an
    // exception and not in a null call.
    if (!e.has(slot)) throw std::invalid_argument(method_name(e.index, slot) + " is not registered");
}
} // namespace

double Instance::m(int eq, const std::vector<double>& inputs, const std::vector<int32_t>& modes) const
{
    const EquationInfo& e = equation(reg(), eq);
    require(e, NE_SLOT_M);
    MethodContext ctx = context(inputs, modes);
    // A scalar method is treated as an output of length 1, which gives it the same guard elements
    // and repeat call as a vector.
    return checked<double>(method_name(eq, NE_SLOT_M), 1, 0, [&](double* out) { e.value_fn(NE_SLOT_M)(&ctx, out); })[0];
}

double Instance::f(int eq, const std::vector<double>& inputs, const std::vector<int32_t>& modes) const
{
    const EquationInfo& e = equation(reg(), eq);
    require(e, NE_SLOT_F);
    MethodContext ctx = context(inputs, modes);
    return checked<double>(method_name(eq, NE_SLOT_F), 1, 0, [&](double* out) { e.value_fn(NE_SLOT_F)(&ctx, out); })[0];
}

std::vector<double> Instance::df(int eq, const std::vector<double>& inputs, const std::vector<int32_t>& modes) const
{
    const EquationInfo& e = equation(reg(), eq);
    require(e, NE_SLOT_DF);
    // eqn_df writes no count of its own, so the length has to come from eqn_df_p. With a pattern
    // {1, 3, -1}, n is 2 and the values belong to inputs 1 and 3.
    std::vector<int32_t> pattern = list(eq, NE_SLOT_DF_P);
    MethodContext ctx = context(inputs, modes);
    size_t n = pattern.size() - 1;
    if (n == 0) throw OutputFault(method_name(eq, NE_SLOT_DF) + " is registered with an empty eqn_df_p");
    return checked<double>(method_name(eq, NE_SLOT_DF), n, 0, [&](double* out) { e.value_fn(NE_SLOT_DF)(&ctx, out); });
}

std::vector<double> Instance::c1(int eq) const
{
    const EquationInfo& e = equation(reg(), eq);
    // Only equations registered with a parameter method have this row; the nonlinear shapes do
    // not.
    if (!e.c1) throw std::invalid_argument("equation " + std::to_string(eq) + " has no linear row");
    return checked<double>("eqn_c1 of equation " + std::to_string(eq), input_count(), 0,
                           [&](double* out) { e.c1(record_, out); });
}

std::vector<int32_t> Instance::list(int eq, int32_t slot, const std::vector<double>* inputs,
                                    const std::vector<int32_t>* modes) const
{
    const EquationInfo& e = equation(reg(), eq);
    require(e, slot);
    // The slot is also checked by kind, since has() only says that something is registered there,
    // not what signature it has.
    if (slot != NE_SLOT_DM_P && slot != NE_SLOT_DF_P && slot != NE_SLOT_TDF_P)
        throw std::invalid_argument("slot " + std::to_string(slot) + " is not an index list");
    // Each argument falls back to zeros separately, so a caller may give inputs without modes or
    // the reverse.
    MethodContext ctx = context(inputs ? *inputs : zero_inputs_, modes ? *modes : zero_modes_);
    return checked<int32_t>(method_name(eq, slot), 0, input_count(), [&](int32_t* out) { e.list_fn(slot)(&ctx, out); });
}

uint8_t Instance::flag(int eq, int32_t slot, const std::vector<double>* inputs, const std::vector<int32_t>* modes) const
{
    const EquationInfo& e = equation(reg(), eq);
    require(e, slot);
    if (slot != NE_SLOT_VMF && slot != NE_SLOT_VMM) throw std::invalid_argument("slot " + std::to_string(slot) + " is not a flag");
    MethodContext ctx = context(inputs ? *inputs : zero_inputs_, modes ? *modes : zero_modes_);
    return checked<uint8_t>(method_name(eq, slot), 1, 0, [&](uint8_t* out) { e.flag_fn(slot)(&ctx, out); })[0];
}

std::vector<double> Instance::zc(const std::vector<double>& inputs, const std::vector<int32_t>& modes) const
{
    if (!reg().zc) throw std::invalid_argument("the component has no zero-crossing signals");
    MethodContext ctx = context(inputs, modes);
    // The buffer is sized from the zero-crossing records, which the registration check has matched
    // with the size declared for eqn_zc.
    return checked<double>("eqn_zc", reg().zero_crossings.size(), 0, [&](double* out) { reg().zc(&ctx, out); });
}

std::vector<int32_t> Instance::modes(const std::vector<double>& inputs, const std::vector<int32_t>* held) const
{
    if (!reg().mode) throw std::invalid_argument("the component has no mode flags");
    MethodContext ctx = context(inputs, held ? *held : zero_modes_);
    // The length comes from the zero vector, which has one element per flag. A valid registration
    // with eqn_mode has at least one flag, so this cannot slip into list mode.
    return checked<int32_t>("eqn_mode", zero_modes_.size(), 0, [&](int32_t* out) { reg().mode(&ctx, out); });
}

} // namespace memhost
