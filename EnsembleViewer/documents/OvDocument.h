#pragma once

// The module's document: one opened package as the control, the print path
// and the automation objects see it, and at the same time the application
// document whose load reports the package by messages.

#include "EnsembleViewer/documents/EnsembleIStreamInputStream.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "kvtapp/Document.h"
#include "kvtapp/SectionKinds.h"
#include "kvtcore/zip/OwnedBufferList.h"
#include "platform/com/Bstr.h"
#include "platform/com/Stream.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>

namespace KVTCore {
class KVTFile;
class KVTTempFile;
} // namespace KVTCore

// What openFile answers for a file with a package header over an archive
// that does not read.
constexpr HRESULT OvDamagedPackage = static_cast<HRESULT>(0x80070570);

class OvDocument {
public:
    virtual ~OvDocument() = default;
    // A new application section for a toolkit section through the builder
    // of its type (its global form with `global`), or null.
    virtual KVTApplicationFramework::KVTAppSection* buildSection(KVTToolkit::KVTSection* section, bool global) = 0;
    // Placement non-zero: after the reference (at the end without one).
    virtual void addSection(KVTApplicationFramework::KVTAppSection* section, bool own,
                            KVTApplicationFramework::KVTAppSection* reference, std::int32_t placement) = 0;
    virtual KVTApplicationFramework::KVTAppSection* removeSection(KVTApplicationFramework::KVTAppSection* section,
                                                                  bool deleteIt) = 0;
    virtual DocumentEditor* getEditor() = 0;
    virtual HRESULT openFile(const wchar_t* path) = 0;
    // The loader's configuration; null when there was nothing to open.
    virtual KVTApplicationFramework::KVTAppLoaderConfig* open() = 0;
    virtual HRESULT close() = 0;
    virtual HRESULT getPath(BSTR* path) = 0;
    virtual KVTCore::KVTIterator<KVTApplicationFramework::KVTAppSection*>* getSections(bool byAddress) = 0;
    virtual bool load() = 0;
    virtual OvDocument* createAggregateDocument() = 0;
    virtual KVTCore::KVTKVIterator<const wchar_t*, KVTApplicationFramework::KVTAppGlobalSection*>*
    getGlobalSections() = 0;
    virtual OvBaseSection* holdsSection(const KVTCore::KVTString& id) = 0;
    virtual void registerSectionHandlers(KVTApplicationFramework::KVTAppSection* section) = 0;
    virtual bool isClassic() = 0;
    virtual void setClassic(bool classic) = 0;
};

// Built only by DocumentFactory. No lock: it is built and opened on one
// thread, opened and loaded on the loading thread, its handlers run there;
// the owner serialises the rest.
class OvBaseDocumentImp : public OvDocument,
                          public KVTApplicationFramework::KVTAppDocument,
                          public DocumentErrorMessage::Handler,
                          public OvSectionUnavailableMessage::Handler {
public:
    OvBaseDocumentImp(IDocumentProgressCallback* progress, bool print, SectionBuilderFactory* sheets);
    OvBaseDocumentImp(KVTCore::KVTTempFile* package, IDocumentProgressCallback* progress,
                      SectionBuilderFactory* sheets);
    OvBaseDocumentImp(const OvBaseDocumentImp&) = delete;
    OvBaseDocumentImp& operator=(const OvBaseDocumentImp&) = delete;
    ~OvBaseDocumentImp() override;

    KVTApplicationFramework::KVTAppSection* buildSection(KVTToolkit::KVTSection* section, bool global) override;
    void addSection(KVTApplicationFramework::KVTAppSection* section, bool own,
                    KVTApplicationFramework::KVTAppSection* reference, std::int32_t placement) override;
    KVTApplicationFramework::KVTAppSection* removeSection(KVTApplicationFramework::KVTAppSection* section,
                                                          bool deleteIt) override;
    DocumentEditor* getEditor() override { return _editor; }
    HRESULT openFile(const wchar_t* path) override;
    using KVTApplicationFramework::KVTAppDocument::open;
    KVTApplicationFramework::KVTAppLoaderConfig* open() override;
    HRESULT close() override;
    HRESULT getPath(BSTR* path) override;
    KVTCore::KVTIterator<KVTApplicationFramework::KVTAppSection*>* getSections(bool byAddress) override;
    bool load() override;
    OvDocument* createAggregateDocument() override;
    KVTCore::KVTKVIterator<const wchar_t*, KVTApplicationFramework::KVTAppGlobalSection*>*
    getGlobalSections() override;
    OvBaseSection* holdsSection(const KVTCore::KVTString& id) override;
    void registerSectionHandlers(KVTApplicationFramework::KVTAppSection* section) override;
    bool isClassic() override { return _classic; }
    void setClassic(bool classic) override { _classic = classic; }

    // Any earlier stream adapter goes first. Throws the adapter's argument
    // errors ("Stream length not provided").
    virtual HRESULT openStream(IStream* stream);
    virtual HRESULT setStreamLength(std::uint32_t length);
    virtual HRESULT setPath(const wchar_t* path);
    virtual HRESULT setPassword(const wchar_t* password);
    // The one-sheet package of a classic file (the editor's or the
    // packager's), or null; the caller owns it.
    virtual KVTCore::KVTTempFile* preparePackageFile(KVTCore::KVTFile& file);
    virtual void registerSectionBuilders();

    // The file open reads: the path given to openFile, a copy or a
    // converted package.
    KVTCore::KVTString packagePath() const { return _packagePath; }
    // The package file open reads: the package path, else the temporary
    // package (a classic file's, or the one the document was built over);
    // empty for a stream.
    KVTCore::KVTString packageFileRead() const;
    // Why the last openFile found the package damaged (empty when it did not).
    KVTCore::KVTString openFailure() const { return _openFailure; }
    KVTApplicationFramework::KVTAppSection* findSection(const KVTCore::KVTString& id);
    OvDocument* findAggregateDocument(const KVTCore::KVTString& id);
    KVTCore::KVTTempFile* temporaryPackage() const noexcept { return _tempPackage; }
    // Whether files in the temporary folder go with this document: a
    // picture's package, a copy, a classic file's package.
    bool holdsMadeFiles() const noexcept { return _packagePathMadeHere || _tempPackage != nullptr; }
    // Cleared by an owner that takes the temporary package over.
    void setOwnsTemporaryPackage(bool owns) noexcept { _ownsTempPackage = owns; }
    std::uint32_t versionMajor() const noexcept { return _versionMajor; }
    std::uint32_t versionMinor() const noexcept { return _versionMinor; }
    bool isClosed() const noexcept { return _closed; }

    using KVTApplicationFramework::KVTAppDocument::handle;
    KVTApplicationFramework::KVTAppMessage::Response*
    handle(KVTApplicationFramework::KVTAppVersionUpdateMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response*
    handle(KVTApplicationFramework::KVTAppVersionClassicMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response*
    handle(KVTApplicationFramework::KVTAppPackageEncryptedMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response*
    handle(KVTApplicationFramework::KVTAppSectionAvailableMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response*
    handle(KVTApplicationFramework::KVTAppSectionReadyMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(DocumentErrorMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(OvSectionUnavailableMessage& message) override;
    void notifyOwnableDeletion(KVTCore::KVTOwnable& ownable) override;

    // The prefixes of the temporary files the document asks the manager for.
    static constexpr const wchar_t* ConvertedPrefix = L"OVC";
    static constexpr const wchar_t* CopyPrefix = L"OVR";

protected:
    // The destruction common to every kind; each kind's destructor runs it
    // while the kind is still whole.
    void _destroy() noexcept;

private:
    void _initFields(IDocumentProgressCallback* progress, SectionBuilderFactory* sheets);
    HRESULT _rasterRoute(const wchar_t* path);
    // A manager file named prefix..."tmp", or empty.
    KVTCore::KVTString _managerFile(const wchar_t* prefix, bool byProgId);
    HRESULT _copyToTemporary(const wchar_t* path);
    // The package path becomes `path`; a copy the document made before is
    // given back to the manager (and so deleted).
    void _setPackagePath(const KVTCore::KVTString& path, bool madeHere);
    void _dropMadeFile() noexcept;
    void _unregisterFrom(KVTApplicationFramework::KVTAppSection* section) noexcept;

    std::map<KVTCore::KVTString, KVTApplicationFramework::KVTAppSectionBuilder*> _builders;
    BSTR _documentPath = nullptr;
    KVTCore::KVTInputStream* _inputStream = nullptr;
    KVTCore::KVTString _packagePath;
    KVTCore::KVTFile* _packageFile = nullptr;
    // The package path's directory as openFile read it, for the load's
    // reader: a package's directory is not read twice.
    std::unique_ptr<KVTCore::tKVTOwnedBufferList> _openedIndex;
    KVTCore::KVTTempFile* _tempPackage = nullptr;
    KVTCore::KVTString _password;
    KVTCore::KVTString _openFailure;
    bool _ownsTempPackage = true;
    std::uint32_t _versionMajor = 6;
    std::uint32_t _versionMinor = 20;
    std::uint32_t _streamLength = 0;
    IDocumentProgressCallback* _progress = nullptr;
    bool _classic = false;
    std::list<OvDocument*> _aggregates;
    bool _closed = false;
    bool _print = false;
    DocumentEditor* _editor = nullptr;
    SectionBuilderFactory* _sheetFactory = nullptr;
    IOvTempFileMgr* _tempFileMgr = nullptr;
    // The package path names a manager file this document asked for.
    bool _packagePathMadeHere = false;
    // The stored password has answered its one question.
    bool _passwordOffered = false;
    // open found something to load.
    bool _opened = false;
    bool _destroyed = false;
};
