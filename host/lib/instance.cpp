// Component instances: the parameter record from setup_eqn, freed by
// cleanup_eqn, and every registered method called through a checked buffer.
#include "checked_output.h"
#include "plugin.h"

namespace memhost {

using detail::checked;

// The initializers read the plug-in through plugin_, since the parameter has been moved from by
// then. The two zero vectors serve as default arguments for methods called without a point.
Instance::Instance(std::shared_ptr<const Plugin> plugin, const ParamMap& params)
    : plugin_(std::move(plugin)),
      zero_inputs_(plugin_->input_count(), 0.0),
      zero_modes_(static_cast<size_t>(plugin_->registration().n_modes), 0)
{
    // The source lives only during construction: setup_eqn reads its values from it, and the names
    // it asked for are saved before it goes away.
    standin::ParamSource source(params);
    record_ = static_cast<double*>(reg().setup(source.handle()));
    asked_ = source.asked();
    // A throw here skips the destructor, which is fine because there is no record to free.
    if (!record_) throw LoadError("plug-in " + plugin_->file() + ": setup_eqn returned no parameter record");
}

Instance::~Instance()
{
    // The record is released by the plug-in that allocated it. plugin_ is destroyed after this
    // body, so this instance's share of the plug-in is still held during the call.
    if (record_) reg().cleanup(record_);
}

// Builds the argument block for one call. It stores raw pointers into the caller's vectors, which
// must stay alive and unresized until the call returns. The sizes are checked here because the
// block carries no lengths for the plug-in to check.
MethodContext Instance::context(const std::vector<double>& inputs, const std::vector<int32_t>& modes) const
{
    if (inputs.size() != input_count())
        throw std::invalid_argument("expected " + std::to_string(input_count()) + " inputs, got " + std::to_string(inputs.size()));
    if (modes.size() != static_cast<size_t>(reg().n_modes))
        throw std::invalid_argument("expected " + std::to_string(reg().n_modes) + " mode flags, got " + std::to_string(modes.size()));
    MethodContext ctx;
    ctx.inputs = inputs.data();
    // A component without mode flags gets an explicit null instead of whatever data() yields for
    // an empty vector.
    ctx.modes = modes.empty() ? nullptr : modes.data();
    ctx.reserved = nullptr;
    ctx.params = record_;
    return ctx;
}

namespace {
const EquationInfo& equation(const Registration& reg, int eq)
{
    // The negative test comes first so that the cast to size_t below cannot turn -1 into a huge
    // index.
    if (eq < 0 || eq >= static_cast<int>(reg.equations.size()))
        throw std::invalid_argument("no equation " + std::to_string(eq));
    return reg.equations[static_cast<size_t>(eq)];
}

std::string method_name(int eq, int32_t slot)
{
    return std::string(standin::slot_stem(slot)) + " of equation " + std::to_string(eq);
}

// Turns a missing optional method into a named error before its function pointer is fetched and
// called.
void require(const EquationInfo& e, int32_t slot)
{
    if (!e.has(slot)) throw std::invalid_argument(method_name(e.index, slot) + " is not registered");
}
} // namespace

double Instance::m(int eq, const std::vector<double>& inputs, const std::vector<int32_t>& modes) const
{
    const EquationInfo& e = equation(reg(), eq);
    require(e, NE_SLOT_M);
    MethodContext ctx = context(inputs, modes);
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
    // The pattern is taken at zero inputs and modes and fixes how many derivatives are expected.
    // It includes the closing -1, so {0, 2, -1} means two values.
    std::vector<int32_t> pattern = list(eq, NE_SLOT_DF_P);
    MethodContext ctx = context(inputs, modes);
    size_t n = pattern.size() - 1;
    // A count of zero cannot be passed on, because length 0 tells checked to expect an index list.
    if (n == 0) throw OutputFault(method_name(eq, NE_SLOT_DF) + " is registered with an empty eqn_df_p");
    return checked<double>(method_name(eq, NE_SLOT_DF), n, 0, [&](double* out) { e.value_fn(NE_SLOT_DF)(&ctx, out); });
}

std::vector<double> Instance::c1(int eq) const
{
    const EquationInfo& e = equation(reg(), eq);
    if (!e.c1) throw std::invalid_argument("equation " + std::to_string(eq) + " has no linear row");
    // The linear row takes the parameter record directly, without inputs or modes, so it is
    // constant for an instance: one coefficient per input.
    return checked<double>("eqn_c1 of equation " + std::to_string(eq), input_count(), 0,
                           [&](double* out) { e.c1(record_, out); });
}

std::vector<int32_t> Instance::list(int eq, int32_t slot, const std::vector<double>* inputs,
                                    const std::vector<int32_t>* modes) const
{
    const EquationInfo& e = equation(reg(), eq);
    require(e, slot);
    // A registered slot may hold a value or flag method, and calling that through list_fn would
    // use the wrong signature.
    if (slot != NE_SLOT_DM_P && slot != NE_SLOT_DF_P && slot != NE_SLOT_TDF_P)
        throw std::invalid_argument("slot " + std::to_string(slot) + " is not an index list");
    MethodContext ctx = context(inputs ? *inputs : zero_inputs_, modes ? *modes : zero_modes_);
    // At most one entry per input is allowed before the terminator, and the returned list still
    // ends in -1.
    return checked<int32_t>(method_name(eq, slot), 0, input_count(), [&](int32_t* out) { e.list_fn(slot)(&ctx, out); });
}

uint8_t Instance::flag(int eq, int32_t slot, const std::vector<double>* inputs, const std::vector<int32_t>* modes) const
{
    const EquationInfo& e = equation(reg(), eq);
    require(e, slot);
    // Same guard as for lists: only these two slots hold methods that write a single byte.
    if (slot != NE_SLOT_VMF && slot != NE_SLOT_VMM) throw std::invalid_argument("slot " + std::to_string(slot) + " is not a flag");
    MethodContext ctx = context(inputs ? *inputs : zero_inputs_, modes ? *modes : zero_modes_);
    return checked<uint8_t>(method_name(eq, slot), 1, 0, [&](uint8_t* out) { e.flag_fn(slot)(&ctx, out); })[0];
}

std::vector<double> Instance::zc(const std::vector<double>& inputs, const std::vector<int32_t>& modes) const
{
    if (!reg().zc) throw std::invalid_argument("the component has no zero-crossing signals");
    MethodContext ctx = context(inputs, modes);
    return checked<double>("eqn_zc", reg().zero_crossings.size(), 0, [&](double* out) { reg().zc(&ctx, out); });
}

std::vector<int32_t> Instance::modes(const std::vector<double>& inputs, const std::vector<int32_t>* held) const
{
    if (!reg().mode) throw std::invalid_argument("the component has no mode flags");
    // The held flags reach eqn_mode through the context, so the result may depend on the previous
    // state; without them all flags start at 0.
    MethodContext ctx = context(inputs, held ? *held : zero_modes_);
    return checked<int32_t>("eqn_mode", zero_modes_.size(), 0, [&](int32_t* out) { reg().mode(&ctx, out); });
}

} // namespace memhost
