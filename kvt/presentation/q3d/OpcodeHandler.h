#pragma once

#include "kvt/presentation/q3d/StreamToolkit.h"

#include <cstddef>
#include <cstdint>

// The interface every Q3D record handler offers its producer.
class Q3DOpcodeHandler {
public:
    virtual ~Q3DOpcodeHandler() = default;
    // Hands the filled handler on to whoever watches it.
    virtual void notifyObserver(void* userData) = 0;
    // The lowest stream version the record needs; Write may raise it.
    virtual std::uint32_t neededVersion() const { return _neededVersion; }

protected:
    std::uint32_t _neededVersion = 0;
};

// Handlers are allocated through their class, which forwards to the global
// allocator.
class BControlledMemoryObject {
public:
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void* operator new[](std::size_t size) { return ::operator new[](size); }
    static void operator delete(void* block) noexcept { ::operator delete(block); }
    static void operator delete[](void* block) noexcept { ::operator delete[](block); }
};

class BBaseOpcodeHandler;

// Receives a handler once its producer has filled it.
class BaseOpcodeHandlerObserver {
public:
    virtual ~BaseOpcodeHandlerObserver() = default;
    virtual void notify(BBaseOpcodeHandler* handler, void* userData) = 0;
};

// The name of an opcode in logs and messages: 20 characters, blank padded.
const char* Q3DOpcodeName(std::uint8_t opcode);

// Base of the record handlers. Read and Write are resumable: each step moves
// one item; a step that gets NeedMore (or any failure) returns at once and
// is repeated by the next call; after the last step the stage is -1 and the
// handler needs Reset before it is used again.
class BBaseOpcodeHandler : public Q3DOpcodeHandler, public BControlledMemoryObject {
public:
    explicit BBaseOpcodeHandler(std::uint8_t opcode) : _opcode(opcode) {}
    ~BBaseOpcodeHandler() override;
    BBaseOpcodeHandler(const BBaseOpcodeHandler&) = delete;
    BBaseOpcodeHandler& operator=(const BBaseOpcodeHandler&) = delete;

    void notifyObserver(void* userData) override;
    // Read starts behind the opcode, which the toolkit has consumed.
    virtual int Read(Q3DStreamToolkit& toolkit) = 0;
    virtual int Write(Q3DStreamToolkit& toolkit) = 0;
    virtual int Execute(Q3DStreamToolkit& toolkit);
    virtual int Interpret(Q3DStreamToolkit& toolkit, Q3DKey key, const char* special);
    virtual int Interpret(Q3DStreamToolkit& toolkit, Q3DKey key, int variant);
    virtual int Reset();
    virtual bool Query(Q3DStreamToolkit& toolkit, int what) const;
    virtual int Clone(Q3DStreamToolkit& toolkit, BBaseOpcodeHandler** handler) const;

    BaseOpcodeHandlerObserver* observer() const { return _observer; }
    void setObserver(BaseOpcodeHandlerObserver* observer) { _observer = observer; }
    std::uint8_t opcode() const { return _opcode; }
    int stage() const { return _stage; }

    // Puts the opcode byte, counts it (and count objects) and logs it.
    int PutOpcode(Q3DStreamToolkit& toolkit, int count);
    static int LogEntry(Q3DStreamToolkit& toolkit, int sequence, std::uint8_t opcode);
    static int LogText(Q3DStreamToolkit& toolkit, const char* text);

protected:
    // Runs step (stage) from the current stage up to end, where the handler
    // is finished (stage -1). A stage outside 0 to end is the toolkit's error.
    template <class Step>
    int runStages(Q3DStreamToolkit& toolkit, int end, Step step)
    {
        for (;;) {
            if (_stage == end) {
                _stage = -1;
                return Q3DStatus::Done;
            }
            if (_stage < 0 || _stage > end)
                return toolkit.Error(nullptr);
            if (const int status = step(_stage); status != Q3DStatus::Done)
                return status;
            ++_stage;
        }
    }

    // The opcode as logs show it: code, character when printable, name.
    static void describeOpcode(std::uint8_t opcode, char (&text)[48]);
    int reportUnimplemented(Q3DStreamToolkit& toolkit, const char* what) const;

    // One item each, little-endian; floats are IEEE single precision.
    static int putByte(Q3DStreamToolkit& toolkit, std::uint8_t value);
    static int putInt16(Q3DStreamToolkit& toolkit, std::uint32_t value);
    static int putInt32(Q3DStreamToolkit& toolkit, std::int32_t value);
    static int putFloats(Q3DStreamToolkit& toolkit, const float* values, std::size_t count);
    static int getByte(Q3DStreamToolkit& toolkit, std::uint8_t& value);
    static int getInt16(Q3DStreamToolkit& toolkit, std::uint32_t& value);
    static int getInt32(Q3DStreamToolkit& toolkit, std::int32_t& value);
    static int getFloats(Q3DStreamToolkit& toolkit, float* values, std::size_t count);

    BaseOpcodeHandlerObserver* _observer = nullptr;
    std::int32_t _stage = 0;
    std::int32_t _progress = 0;
    std::uint8_t _opcode;
    std::int32_t _secondProgress = 0;
    std::int32_t _spare = 0;
    char* _text = nullptr;
};
