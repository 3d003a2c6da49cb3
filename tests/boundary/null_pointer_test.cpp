// A careless host's null pointers, one row for each pointer of every slot that takes one
// (the rule is in vst3_abi.h's legend): a pointer the slot needs answers kInvalidArgument
// and touches nothing, neither the objects nor any record passed beside it; a pointer the
// slot may take as null gets the answer it always gets.
#include <cstring>
#include <functional>
#include <vector>

#include "processor_fixture.h"
#include "setup_driver.h"

namespace {

// The byte fills both OutRecords alike. Being non-zero and non-repeating in meaning, it shows up a
// slot that clears a record on refusal just as well as one that fills it.
constexpr uint8_t kPattern = 0xA5;

// Every record a slot could write, filled with kPattern, handed out beside each null.
struct OutRecords {
    PFactoryInfo factoryInfo;
    PClassInfo classInfo;
    PClassInfo2 classInfo2;
    PClassInfoW classInfoW;
    BusInfo bus;
    RoutingInfo routing;
    ParameterInfo parameter;
    String128 text;
    char classId[16];
    // Rows that pass a null iid or cid hand this out as the place for the result. It has to keep
    // its pattern bytes, so even a null stored on refusal fails the row.
    void* obj;
    ParamValue value;
    SpeakerArrangement arrangement;
    ParamID id;
};

// Joins a controller to the started processor, because the rows call slots of the factory, the
// processor and the controller, and one observation has to cover them together. The objects live
// for the whole test, so a row's effect would still be there when the next row runs.
class NullPointerTest : public StartedProcessorTest<44100> {
protected:
    void SetUp() override {
        StartedProcessorTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function. Without this check
        // the lines below would go on with a session that never started.
        if (HasFatalFailure()) return;
        controller_ = std::make_unique<ControllerDriver>(factory_, kControllerCid);
        ASSERT_FALSE(controller_->failure()) << controller_->failure();
        ec_ = controller_->controller();
        // A query that succeeds holds a reference until TearDown gives it back. Both are made
        // before the first observe(), so whatever they add to the counts is already in the
        // baseline.
        midi_ = query<IMidiMapping>(ec_, Steinberg_Vst_IMidiMapping_iid);
        requirements_ = query<IProcessContextRequirements>(component_, Steinberg_Vst_IProcessContextRequirements_iid);
        ASSERT_NE(midi_, nullptr);
        ASSERT_NE(requirements_, nullptr);
        // memset covers the padding between fields too, which makes the later memcmp over the
        // whole struct meaningful. Setting the fields one by one would leave padding bytes that
        // may differ between the two copies.
        std::memset(&out_, kPattern, sizeof out_);
        std::memset(&untouched_, kPattern, sizeof untouched_);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp stopped at a fatal failure, so either pointer
        // may still be null here. The interfaces go back before the driver is destroyed and before
        // the base class ends the session.
        if (midi_) release(midi_);
        if (requirements_) release(requirements_);
        controller_.reset();
        StartedProcessorTest::TearDown();
    }

    // What a row may not change: the processor's state, the controller's values, both
    // reference counts and the thread's floating-point mode.
    struct Observed {
        // The saved blob, compared byte for byte, so a change in one parameter's bits is enough to
        // fail.
        std::vector<uint8_t> state;
        double normalized[3];
        uint32_t processorCount, controllerCount;
        FpMode mode;
        bool operator==(const Observed& o) const {
            // Bitwise on the doubles: 0.0 and -0.0 count as different, and a NaN equals itself,
            // which == would deny.
            return state == o.state && std::memcmp(normalized, o.normalized, sizeof normalized) == 0 &&
                   processorCount == o.processorCount && controllerCount == o.controllerCount && mode == o.mode;
        }
    };
    // Braced members are evaluated left to right, so the floating-point mode is read after the
    // state and the counts. The observer calls slots itself and runs once more after each row, so
    // its own calls must leave nothing changed, or a row would be blamed for them.
    Observed observe() {
        Observed o{savedState(), {}, countOf(component_), countOf(ec_), fpModeRead()};
        for (int k = 0; k < 3; ++k) o.normalized[k] = ec_->vtbl->getParamNormalized(ec_, idOf(k));
        return o;
    }
    // The interface has no slot that reads the count, so a reference is added and given back, and
    // release reports what is left: from 2, addRef makes 3 and release answers 2. The caller must
    // hold a reference, otherwise the release could destroy the object. Taking void* lets both
    // interface types pass, which relies on their vtables starting with the FUnknown slots.
    static uint32_t countOf(void* object) {
        auto* unknown = static_cast<FUnknown*>(object);
        unknown->vtbl->addRef(unknown);
        return unknown->vtbl->release(unknown);
    }

    std::unique_ptr<ControllerDriver> controller_;
    // Borrowed from controller_, which is why TearDown does not release it, and not valid after
    // controller_.reset().
    IEditController* ec_ = nullptr;
    IMidiMapping* midi_ = nullptr;
    IProcessContextRequirements* requirements_ = nullptr;
    OutRecords out_;
    OutRecords untouched_;
};

// One call with one null in it and the answer it must give. The lambdas capture the test's locals
// by reference, so the rows may not outlive the test body.
struct NullRow {
    const char* slot;
    std::function<tresult()> call;
    tresult answer;
};

TEST_F(NullPointerTest, EverySlotAnswersANullItNeedsWithInvalidArgumentAndTouchesNothing) {
    IPluginFactory3* f = factory_;
    IComponent* c = component_;
    IAudioProcessor* p = processor_;
    IProcessContextRequirements* r = requirements_;
    IEditController* e = ec_;
    IMidiMapping* m = midi_;
    OutRecords& o = out_;
    // Three values that all differ from the defaults 1, 2 and 1000, so losing this state would be
    // heard in the last block.
    MemoryStream stream(blobOf(5.0f, 3.0f, 300.0f));
    // A real arrangement for the side that is not null, so that a refusal can only come from the
    // null.
    SpeakerArrangement mono = kSpeakerM;
    const char* unknownIid = iidBytes(Steinberg_FUnknown_iid);
    TChar typed[] = u"3";
    // The arguments beside a needed null are ones the slot could work with: index 0 is a class the
    // factory has, and a bus count of 1 comes with a real array on the other side. A wrong index
    // there would also answer kInvalidArgument and hide a missing null check.
    const std::vector<NullRow> rows = {
        {"factory queryInterface: iid", [&] { return f->vtbl->queryInterface(f, nullptr, &o.obj); }, kInvalidArgument},
        {"factory queryInterface: obj", [&] { return f->vtbl->queryInterface(f, unknownIid, nullptr); },
         kInvalidArgument},
        {"getFactoryInfo: info", [&] { return f->vtbl->getFactoryInfo(f, nullptr); }, kInvalidArgument},
        {"getClassInfo: info", [&] { return f->vtbl->getClassInfo(f, 0, nullptr); }, kInvalidArgument},
        {"createInstance: cid",
         [&] { return f->vtbl->createInstance(f, nullptr, iidBytes(Steinberg_Vst_IComponent_iid), &o.obj); },
         kInvalidArgument},
        {"createInstance: iid", [&] { return f->vtbl->createInstance(f, iidBytes(kProcessorCid), nullptr, &o.obj); },
         kInvalidArgument},
        {"createInstance: obj",
         [&] {
             return f->vtbl->createInstance(f, iidBytes(kProcessorCid), iidBytes(Steinberg_Vst_IComponent_iid),
                                            nullptr);
         },
         kInvalidArgument},
        {"getClassInfo2: info", [&] { return f->vtbl->getClassInfo2(f, 0, nullptr); }, kInvalidArgument},
        {"getClassInfoUnicode: info", [&] { return f->vtbl->getClassInfoUnicode(f, 0, nullptr); }, kInvalidArgument},
        {"setHostContext: context, not implemented", [&] { return f->vtbl->setHostContext(f, nullptr); },
         kNotImplemented},

        {"IComponent queryInterface: iid", [&] { return c->vtbl->queryInterface(c, nullptr, &o.obj); },
         kInvalidArgument},
        {"IComponent queryInterface: obj", [&] { return c->vtbl->queryInterface(c, unknownIid, nullptr); },
         kInvalidArgument},
        // A null context is no context; this processor is initialized already, and a
        // second initialize is refused whatever it brings.
        {"processor initialize: context", [&] { return c->vtbl->initialize(c, nullptr); }, kResultFalse},
        {"getControllerClassId: classId", [&] { return c->vtbl->getControllerClassId(c, nullptr); }, kInvalidArgument},
        {"getBusInfo: bus", [&] { return c->vtbl->getBusInfo(c, kAudio, kInput, 0, nullptr); }, kInvalidArgument},
        {"getRoutingInfo: inInfo, not implemented", [&] { return c->vtbl->getRoutingInfo(c, nullptr, &o.routing); },
         kNotImplemented},
        {"getRoutingInfo: outInfo, not implemented", [&] { return c->vtbl->getRoutingInfo(c, &o.routing, nullptr); },
         kNotImplemented},
        {"processor setState: state", [&] { return c->vtbl->setState(c, nullptr); }, kInvalidArgument},
        {"processor getState: state", [&] { return c->vtbl->getState(c, nullptr); }, kInvalidArgument},

        {"IAudioProcessor queryInterface: iid", [&] { return p->vtbl->queryInterface(p, nullptr, &o.obj); },
         kInvalidArgument},
        {"IAudioProcessor queryInterface: obj", [&] { return p->vtbl->queryInterface(p, unknownIid, nullptr); },
         kInvalidArgument},
        {"setBusArrangements: inputs", [&] { return p->vtbl->setBusArrangements(p, nullptr, 1, &mono, 1); },
         kInvalidArgument},
        {"setBusArrangements: outputs", [&] { return p->vtbl->setBusArrangements(p, &mono, 1, nullptr, 1); },
         kInvalidArgument},
        // An array of no arrangement is not read: the arrangement is refused as any other.
        {"setBusArrangements: no inputs", [&] { return p->vtbl->setBusArrangements(p, nullptr, 0, &mono, 1); },
         kResultFalse},
        {"getBusArrangement: arr", [&] { return p->vtbl->getBusArrangement(p, kInput, 0, nullptr); }, kInvalidArgument},
        {"setupProcessing: setup", [&] { return p->vtbl->setupProcessing(p, nullptr); }, kInvalidArgument},
        {"process: data", [&] { return p->vtbl->process(p, nullptr); }, kInvalidArgument},

        {"IProcessContextRequirements queryInterface: iid", [&] { return r->vtbl->queryInterface(r, nullptr, &o.obj); },
         kInvalidArgument},
        {"IProcessContextRequirements queryInterface: obj",
         [&] { return r->vtbl->queryInterface(r, unknownIid, nullptr); }, kInvalidArgument},

        {"IEditController queryInterface: iid", [&] { return e->vtbl->queryInterface(e, nullptr, &o.obj); },
         kInvalidArgument},
        {"IEditController queryInterface: obj", [&] { return e->vtbl->queryInterface(e, unknownIid, nullptr); },
         kInvalidArgument},
        {"controller initialize: context", [&] { return e->vtbl->initialize(e, nullptr); }, kResultFalse},
        {"setComponentState: state", [&] { return e->vtbl->setComponentState(e, nullptr); }, kInvalidArgument},
        {"controller setState: state, not implemented", [&] { return e->vtbl->setState(e, nullptr); }, kNotImplemented},
        {"controller getState: state, not implemented", [&] { return e->vtbl->getState(e, nullptr); }, kNotImplemented},
        {"getParameterInfo: info", [&] { return e->vtbl->getParameterInfo(e, 0, nullptr); }, kInvalidArgument},
        {"getParamStringByValue: string", [&] { return e->vtbl->getParamStringByValue(e, kAmountId, 0.5, nullptr); },
         kInvalidArgument},
        {"getParamValueByString: string",
         [&] { return e->vtbl->getParamValueByString(e, kAmountId, nullptr, &o.value); }, kInvalidArgument},
        {"getParamValueByString: valueNormalized",
         [&] { return e->vtbl->getParamValueByString(e, kAmountId, typed, nullptr); }, kInvalidArgument},
        // Null is no handler, and none is held here: nothing to give back.
        {"setComponentHandler: handler", [&] { return e->vtbl->setComponentHandler(e, nullptr); }, kResultOk},
        // createView answers a pointer: kResultFalse here stands for its null, no view.
        {"createView: name", [&] { return e->vtbl->createView(e, nullptr) ? kResultTrue : kResultFalse; },
         kResultFalse},

        {"IMidiMapping queryInterface: iid", [&] { return m->vtbl->queryInterface(m, nullptr, &o.obj); },
         kInvalidArgument},
        {"IMidiMapping queryInterface: obj", [&] { return m->vtbl->queryInterface(m, unknownIid, nullptr); },
         kInvalidArgument},
        {"getMidiControllerAssignment: id", [&] { return m->vtbl->getMidiControllerAssignment(m, 0, 0, 7, nullptr); },
         kInvalidArgument},
    };

    ASSERT_EQ(setState(stream), kResultOk);  // waits for the next block
    // Taken after the load, so whatever the load changes belongs to the baseline. It is not taken
    // again between rows: a row that changes something fails, and the rows after it fail with it.
    const Observed before = observe();
    for (const NullRow& row : rows) {
        SCOPED_TRACE(row.slot);
        EXPECT_EQ(row.call(), row.answer);
        // The whole struct is compared, so a write into a record the row did not hand out is
        // caught too.
        EXPECT_EQ(std::memcmp(&out_, &untouched_, sizeof out_), 0) << "a record beside the null was written";
        EXPECT_TRUE(observe() == before) << "an object or the thread's mode changed";
    }
    // The session goes on as if no null had come: the state loaded before them reaches
    // the DSP at this block.
    reference_.set(0, 5.0f);
    // The indices follow the order of the floats in the blob: 5 at 0, 3 at 1, 300 at 2.
    reference_.set(1, 3.0f);
    reference_.set(2, 300.0f);
    const std::vector<float> signal = testSignal(512);
    // Vectors compare with ==, so the output has to match the reference sample for sample, with no
    // tolerance. The null process row above must therefore neither advance the DSP nor use up the
    // waiting state.
    EXPECT_EQ(process(signal), reference_.run(signal));
}

// The exported parser has no result to give: a null text or place stores nothing.
TEST_F(NullPointerTest, TheExportedParserReadsAndWritesNothingThroughANull) {
    // The symbol is looked up at run time and may be absent, which skips the test instead of
    // failing it.
    const auto parser = reinterpret_cast<TCharToDProc>(module_->symbol("TCharToD"));
    if (!parser) GTEST_SKIP() << "this system's module does not export TCharToD";
    // A marker no parse of a null text would plausibly give. It is exact in a double, so equality
    // is a fair test.
    double value = 12345.0;
    parser(nullptr, &value);
    EXPECT_EQ(value, 12345.0);
    // Nothing is left to compare after this call: it passes by returning.
    parser(u"3", nullptr);
}

}  // namespace
