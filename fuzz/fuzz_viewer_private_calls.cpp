// Bytes become calls of the control's private methods with arguments from
// the bytes, on a control that loaded the sample package once: section
// places by href, the batch and history flags put with any 16-bit value,
// the save-history switch, FocusBand names and flags, the transmitter and
// receiver with null and held outputs, the message check, the preference
// push, the print commands and the batch start, and a purge of queued item
// and parameter records while a worker sends a section request. Every call
// answers an HRESULT of its kind; nothing leaks (LSan).

#include "SampleStage.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace {

// A short text from the bytes, or (first byte odd) a section's identifier.
std::wstring Text(FuzzBytes& bytes, const Stage& at)
{
    const unsigned kind = bytes.next();
    if (kind % 2 == 1 && !at.ids.empty())
        return at.ids[bytes.next() % at.ids.size()];
    std::wstring out;
    const unsigned length = bytes.next() % 12;
    for (unsigned i = 0; i < length; ++i)
        out.push_back(static_cast<wchar_t>(bytes.next() | (bytes.next() % 4 == 0 ? 0xD800 : 0)));
    return out;
}

VARIANT_BOOL Word(FuzzBytes& bytes) { return static_cast<VARIANT_BOOL>(bytes.next() | (bytes.next() << 8)); }

bool Plain(HRESULT hr) { return hr == S_OK || hr == S_FALSE; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Stage& at = stage();
    COvEnsembleViewer* control = at.control;
    FuzzBytes bytes(data, size);
    for (int step = 0; step < 64 && !bytes.empty(); ++step) {
        switch (bytes.next() % 11) {
        case 0: {
            const std::wstring href = Text(bytes, at);
            KVTBstr text(href.c_str());
            std::int32_t index = -1;
            FuzzCheck(control->get_SectionIndex(bytes.next() % 8 == 0 ? nullptr : text.get(), &index) == S_OK);
            std::int32_t graphics = 0, data = 0;
            FuzzCheck(control->get_GraphicSectionCount(&graphics) == S_OK);
            FuzzCheck(control->get_DataSectionCount(&data) == S_OK);
            FuzzCheck(index >= 0 && index <= graphics + data);
            FuzzCheck(control->get_SectionIndex(text, nullptr) == E_INVALIDARG);
            break;
        }
        case 1:
        case 2: {
            // The batch flag, then the history-view flag.
            using Get = HRESULT (COvEnsembleViewer::*)(VARIANT_BOOL*);
            using Put = HRESULT (COvEnsembleViewer::*)(VARIANT_BOOL);
            const bool batch = bytes.next() % 2 == 0;
            const Get get = batch ? &COvEnsembleViewer::get_IsBatchPrinting : &COvEnsembleViewer::get_IsProcessingHistoryView;
            const Put put = batch ? &COvEnsembleViewer::put_IsBatchPrinting : &COvEnsembleViewer::put_IsProcessingHistoryView;
            const VARIANT_BOOL value = Word(bytes);
            VARIANT_BOOL on = 0;
            FuzzCheck((control->*put)(value) == S_OK);
            FuzzCheck((control->*get)(&on) == S_OK);
            FuzzCheck(on == (value == VARIANT_TRUE ? VARIANT_TRUE : VARIANT_FALSE));
            FuzzCheck((control->*get)(nullptr) == E_INVALIDARG);
            (control->*put)(VARIANT_FALSE);
            break;
        }
        case 3:
            FuzzCheck(control->SetSaveHistoryOnLoad(Word(bytes)) == S_OK);
            break;
        case 4: {
            const std::wstring name = Text(bytes, at);
            KVTBstr band(name.c_str());
            FuzzCheck(control->FocusBand(bytes.next() % 4 == 0 ? nullptr : band.get(), Word(bytes)) == S_OK);
            break;
        }
        case 5: {
            IUnknown* out = nullptr;
            if (bytes.next() % 2 == 0)
                control->dataChangeReceiver(&out); // a held output
            const bool receiver = bytes.next() % 2 == 0;
            HRESULT hr = receiver ? control->dataChangeReceiver(bytes.next() % 3 == 0 ? nullptr : &out)
                                  : control->dataChangeTransmitter(bytes.next() % 3 == 0 ? nullptr : &out);
            FuzzCheck(hr == S_OK || hr == E_POINTER);
            if (out != nullptr)
                out->Release();
            break;
        }
        case 6:
            FuzzCheck(Plain(control->_doCheckUiMessages()));
            break;
        case 7:
            control->PushPreferenceItems();
            break;
        case 8: {
            const HRESULT hr = control->EnablePrintCommands(bytes.next() % 2 == 0);
            FuzzCheck(hr == S_OK || hr == E_FAIL);
            break;
        }
        case 9: {
            const std::wstring path = Text(bytes, at);
            KVTBstr text(path.c_str());
            control->put_IsBatchPrinting(bytes.next() % 2 == 0 ? VARIANT_TRUE : VARIANT_FALSE);
            const HRESULT hr = control->StartBatchPrint(bytes.next() % 4 == 0 ? nullptr : text.get(),
                                                        static_cast<std::int32_t>(bytes.next()) - 128);
            // No job file there (or one without items): nothing to print.
            VARIANT_BOOL batching = VARIANT_TRUE;
            control->get_IsBatchPrinting(&batching);
            FuzzCheck((hr == E_FAIL || hr == S_OK) && batching == VARIANT_FALSE);
            break;
        }
        default: {
            // Items and parameters queued while a worker sends a section
            // request, then the purge: the records go with it, the worker
            // frees what its variable still holds.
            const std::wstring id = Text(bytes, at);
            const unsigned items = bytes.next() % 4;
            std::atomic<bool> sent{false};
            std::thread worker([&] {
                BSTR text = SysAllocString(id.c_str());
                SendMessageW(control->m_hWnd, WM_USER + 37, 0, reinterpret_cast<LPARAM>(&text));
                SysFreeString(text);
                sent = true;
            });
            for (unsigned i = 0; i < items; ++i) {
                KVTBstr name(L"QUEUED");
                KVTVariant value;
                value.vt = VT_BSTR;
                value.bstrVal = SysAllocString(id.c_str());
                control->PostUiItemEvent(name, value, value);
                if (OvViewerEventRecord* record = OvViewerEventRecord::make()) {
                    record->setData(value);
                    if (!control->PostPrivateMessage(WM_USER + 27, 0, reinterpret_cast<LPARAM>(record)))
                        delete record;
                }
            }
            control->PurgePrivateMessages();
            // The worker's send runs when this thread next looks at its queue.
            while (!sent)
                KVTPlatform::DispatchPendingMessages();
            worker.join();
            at.settle();
            break;
        }
        }
    }
    at.settle();
    return 0;
}
