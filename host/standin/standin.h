// C++ side of the stand-in host libraries: what the recording builder saw,
// the parameter handles given to setup_eqn, and the allocator's bookkeeping.
#ifndef ML_HOST_STANDIN_H
#define ML_HOST_STANDIN_H

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ne_records.h"

#if defined(_WIN32)
#if defined(ML_BUILDING_HOST)
#define STANDIN_API __declspec(dllexport)
#else
#define STANDIN_API __declspec(dllimport)
#endif
#else
#define STANDIN_API __attribute__((visibility("default")))
#endif

namespace standin {

enum class Op {
    AddGroup,
    GetTime,
    GetElementVariable,
    AddInput,
    SetZcRanges,
    AddEquation,
    AddRange,
    SetDifferential,
    SetMethod,
    SetParamMethod,
    GroupSetMethodSize,
    GroupSetMethod,
    SetSetupCleanup,
};

// One call the plug-in made on the builder, with its arguments resolved to
// host objects (-1 where the handle was not one the builder issued).
struct Call {
    explicit Call(Op o) : op(o) { }
    Op op;
    bool handle_ok = true;      // every handle argument was issued by this builder
    int variable = -1;          // variable handle argument or result
    int equation = -1;          // equation handle argument or result
    std::string name;           // element variable name
    int32_t int1 = 0;           // zero, slot, index, count
    int32_t int2 = 0;           // second count
    const void* ptr1 = nullptr; // tables
    const void* ptr2 = nullptr;
    NeAnyFn fn1 = nullptr; // functions
    NeAnyFn fn2 = nullptr;
    std::string text; // readable form, e.g. ne_eqn_set_method(eq0, 7, fn)
};

struct Variable {
    bool is_time = false;
    std::string name; // "time" for the simulation time
};

// Recording builder: the handle passed to local_equation_group_setup.
class STANDIN_API Builder {
public:
    Builder();
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    NeBuilder handle() { return this; }
    NeGroup group_handle() { return &group_tag_; }
    bool group_created() const { return group_created_; }
    const std::vector<Call>& calls() const { return calls_; }
    const std::deque<Variable>& variables() const { return variables_; }
    int equation_count() const { return equations_; }

    // Routes the host operations of the calling thread to this builder
    // while the guard lives.
    class STANDIN_API Active {
    public:
        explicit Active(Builder& builder);
        ~Active();
        Active(const Active&) = delete;
        Active& operator=(const Active&) = delete;

    private:
        Builder* previous_;
    };

    // Used by the host operations.
    static Builder* current();
    int variable_of(NeVariable handle) const;
    int equation_of(NeEquation handle) const;
    NeVariable new_variable(bool is_time, const std::string& name);
    NeEquation new_equation();
    void record(Call call);
    void mark_group_created() { group_created_ = true; }

private:
    char group_tag_ = 0;
    bool group_created_ = false;
    std::deque<Variable> variables_;
    std::deque<char> equation_tags_;
    int equations_ = 0;
    std::vector<Call> calls_;
};

// Parameter handle given to setup_eqn: answers from a name -> value map and
// records every name it is asked for, in order.
class STANDIN_API ParamSource {
public:
    explicit ParamSource(std::map<std::string, double> values = {});
    ~ParamSource();
    ParamSource(const ParamSource&) = delete;
    ParamSource& operator=(const ParamSource&) = delete;

    NeParamHandle handle() { return this; }
    const std::vector<std::string>& asked() const { return asked_; }

    static ParamSource* from_handle(NeParamHandle handle);
    const double* lookup(const char* name);

private:
    std::map<std::string, double> values_;
    std::vector<std::string> asked_;
};

// Bookkeeping of pmf_calloc / pmf_free.
struct PmfStats {
    uint64_t calloc_calls = 0; // every call, failed ones included
    uint64_t free_calls = 0;
    uint64_t bad_frees = 0; // pointers that were not live blocks
    uint64_t live_blocks = 0;
    size_t last_count = 0; // arguments of the latest pmf_calloc
    size_t last_size = 0;
};
STANDIN_API PmfStats pmf_stats();
STANDIN_API bool pmf_is_live(const void* block);
// While set, pmf_calloc returns null (and counts the call).
STANDIN_API void pmf_set_fail(bool fail);

// Readable name of a slot, e.g. "eqn_df_p" for equation slot 7.
STANDIN_API const char* slot_stem(int32_t slot);

} // namespace standin

#endif
