// The LibreOffice extension's component: a type detector and a Writer import filter for
// Volkswriter 3 documents.
//
// The detector judges the stream's first bytes with the host's one judgement of what is a
// document. A Certain document is always taken; a Likely one (plain text with none of the format's
// marks) only when its name ends in .vw3, so that the Text filter keeps ordinary text files.
//
// The filter reads the whole input stream, converts it through the import library into libodfgen's
// flat ODF, and hands that to Writer's own ODF import through its XFastParser: the document is
// then the one `vw3 odt` writes, opened. No exception leaves a UNO method: a document that cannot
// be converted makes filter() return false, with the reason on standard error and, where the
// caller gave one, through its interaction handler (File > Open shows it as the load's error).
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <string>
#include <vector>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/document/XExtendedFilterDetection.hpp>
#include <com/sun/star/document/XFilter.hpp>
#include <com/sun/star/document/XImporter.hpp>
#include <com/sun/star/io/SequenceInputStream.hpp>
#include <com/sun/star/io/XInputStream.hpp>
#include <com/sun/star/io/XSeekable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XInitialization.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <com/sun/star/lang/XSingleComponentFactory.hpp>
#include <com/sun/star/registry/XRegistryKey.hpp>
#include <com/sun/star/task/InteractionClassification.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>
#include <com/sun/star/ucb/InteractiveAugmentedIOException.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/xml/sax/InputSource.hpp>
#include <com/sun/star/xml/sax/XFastParser.hpp>
#include <cppuhelper/implbase1.hxx>
#include <cppuhelper/implbase2.hxx>
#include <cppuhelper/implbase4.hxx>
#include <cppuhelper/implementationentry.hxx>
#include <cppuhelper/supportsservice.hxx>
#include <rtl/ustring.hxx>
#include <uno/lbnames.h>

#include <librevenge-stream/librevenge-stream.h>
#include <libodfgen/libodfgen.hxx>

#include "lib/driver/detect.h"
#include "package/xml_text.h"
#include "qxvw3/revenge.h"

namespace {

namespace css = com::sun::star;
using css::uno::Any;
using rtl::OUString;
using rtl::OUStringToOString;
using css::uno::Reference;
using css::uno::RuntimeException;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::XComponentContext;
using css::uno::XInterface;

constexpr char kTypeName[] = "writer_Volkswriter3";
constexpr char kDetectionName[] = "qxvw3.comp.TypeDetection";
constexpr char kFilterName[] = "qxvw3.comp.ImportFilter";
constexpr char kDetectionService[] = "com.sun.star.document.ExtendedTypeDetection";
constexpr char kFilterService[] = "com.sun.star.document.ImportFilter";
// Writer's own import of a whole ODF document (every part in one office:document).
constexpr char kOdfImport[] = "com.sun.star.comp.Writer.XMLOasisImporter";
// The largest document the module takes; one byte more tells it from a larger one.
constexpr sal_Int64 kMaxDocument = 0xFFFFFFFEll;

Sequence<OUString> Names(const char *name) {
    const OUString one = OUString::createFromAscii(name);
    return Sequence<OUString>(&one, 1);
}

std::string Utf8(const OUString &s) { return OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr(); }

template <typename T> bool Find(const Sequence<css::beans::PropertyValue> &descriptor, const char *name, T &value) {
    for (const css::beans::PropertyValue &p : descriptor)
        if (p.Name.equalsAscii(name)) return p.Value >>= value;
    return false;
}

// Reads at most max bytes from where the stream is. A seekable stream goes back to its start first.
std::vector<uint8_t> ReadStream(const Reference<css::io::XInputStream> &input, sal_Int64 max) {
    Reference<css::io::XSeekable> seekable(input, UNO_QUERY);
    if (seekable.is()) seekable->seek(0);
    std::vector<uint8_t> bytes;
    Sequence<sal_Int8> block;
    while (static_cast<sal_Int64>(bytes.size()) < max) {
        const sal_Int64 left = max - static_cast<sal_Int64>(bytes.size());
        const sal_Int32 want = static_cast<sal_Int32>(std::min<sal_Int64>(left, 1 << 20));
        const sal_Int32 got = input->readBytes(block, want);
        if (got <= 0) break;
        const auto *data = reinterpret_cast<const uint8_t *>(block.getConstArray());
        bytes.insert(bytes.end(), data, data + std::min(got, want));
    }
    if (seekable.is()) seekable->seek(0);
    return bytes;
}

bool NamedVw3(const OUString &url) {
    // The name as the URL ends, without a query or fragment a URL may carry.
    sal_Int32 end = url.getLength();
    for (sal_Int32 i = 0; i < url.getLength(); ++i)
        if (url[i] == '?' || url[i] == '#') {
            end = i;
            break;
        }
    const OUString name = url.copy(0, end);
    return name.endsWithIgnoreAsciiCase(".vw3");
}

class TypeDetection final
    : public cppu::WeakImplHelper2<css::document::XExtendedFilterDetection, css::lang::XServiceInfo> {
  public:
    explicit TypeDetection(const Reference<XComponentContext> &) {}

    OUString SAL_CALL detect(Sequence<css::beans::PropertyValue> &descriptor) override {
        try {
            Reference<css::io::XInputStream> input;
            if (!Find(descriptor, "InputStream", input) || !input.is()) return OUString();
            OUString url;
            Find(descriptor, "URL", url);
            const std::vector<uint8_t> prefix = ReadStream(input, qxvw3::host::kJudgedPrefix);
            const qxvw3::host::Confidence c = qxvw3::host::Judge(prefix.data(), prefix.size());
            if (c == qxvw3::host::Confidence::kCertain ||
                (c == qxvw3::host::Confidence::kLikely && NamedVw3(url)))
                return OUString::createFromAscii(kTypeName);
        } catch (...) {
            // A stream that cannot be read is no document of ours.
        }
        return OUString();
    }

    OUString SAL_CALL getImplementationName() override { return OUString::createFromAscii(kDetectionName); }
    sal_Bool SAL_CALL supportsService(const OUString &name) override { return cppu::supportsService(this, name); }
    Sequence<OUString> SAL_CALL getSupportedServiceNames() override {
        return Names(kDetectionService);
    }
};

// libodfgen's flat ODF, as UTF-8 text, escaped as the packages' XML is.
class FlatXml final : public OdfDocumentHandler {
  public:
    void startDocument() override {}
    void endDocument() override {}
    void startElement(const char *name, const librevenge::RVNGPropertyList &attributes) override {
        xml_.Open(name, attributes);
    }
    void endElement(const char *name) override { xml_.Close(name); }
    void characters(const librevenge::RVNGString &text) override {
        xml_.Characters(std::string_view(text.cstr(), text.size()));
    }

    std::string Take() { return xml_.Take(); }

  private:
    qxvw3::package::XmlText xml_;
};

// The one way on from a refused document: the load stops.
class Abort final : public cppu::WeakImplHelper1<css::task::XInteractionAbort> {
  public:
    void SAL_CALL select() override {}
};

// A failed import, told to the caller's interaction handler as an I/O error on the document, with
// the import library's reason as the error's message.
class FailedImport final : public cppu::WeakImplHelper1<css::task::XInteractionRequest> {
  public:
    FailedImport(const OUString &url, const std::string &reason) {
        css::ucb::InteractiveAugmentedIOException error;
        error.Message = OUString(reason.data(), static_cast<sal_Int32>(reason.size()), RTL_TEXTENCODING_UTF8);
        error.Classification = css::task::InteractionClassification_ERROR;
        error.Code = css::ucb::IOErrorCode_GENERAL;
        const css::beans::NamedValue uri("Uri", Any(url));
        const Any argument(uri);
        error.Arguments = Sequence<Any>(&argument, 1);
        request_ <<= error;
        const Reference<css::task::XInteractionContinuation> abort(new Abort);
        continuations_ = Sequence<Reference<css::task::XInteractionContinuation>>(&abort, 1);
    }
    Any SAL_CALL getRequest() override { return request_; }
    Sequence<Reference<css::task::XInteractionContinuation>> SAL_CALL getContinuations() override {
        return continuations_;
    }

  private:
    Any request_;
    Sequence<Reference<css::task::XInteractionContinuation>> continuations_;
};

class ImportFilter final
    : public cppu::WeakImplHelper4<css::document::XFilter, css::document::XImporter, css::lang::XInitialization,
                                  css::lang::XServiceInfo> {
  public:
    explicit ImportFilter(const Reference<XComponentContext> &context) : context_(context) {}

    sal_Bool SAL_CALL filter(const Sequence<css::beans::PropertyValue> &descriptor) override {
        std::string reason;
        try {
            if (Import(descriptor, reason)) return true;
        } catch (const css::uno::Exception &e) {
            reason = "LibreOffice's import failed: " + Utf8(e.Message);
        } catch (const std::exception &e) {
            reason = e.what();
        } catch (...) {
            reason = "the document could not be converted";
        }
        Tell(descriptor, reason);
        return false;
    }
    void SAL_CALL cancel() override {}

    void SAL_CALL setTargetDocument(const Reference<css::lang::XComponent> &document) override {
        if (!document.is()) throw css::lang::IllegalArgumentException();
        document_ = document;
    }

    void SAL_CALL initialize(const Sequence<Any> &) override {}

    OUString SAL_CALL getImplementationName() override { return OUString::createFromAscii(kFilterName); }
    sal_Bool SAL_CALL supportsService(const OUString &name) override { return cppu::supportsService(this, name); }
    Sequence<OUString> SAL_CALL getSupportedServiceNames() override {
        return Names(kFilterService);
    }

  private:
    bool Import(const Sequence<css::beans::PropertyValue> &descriptor, std::string &reason) {
        Reference<css::io::XInputStream> input;
        if (!Find(descriptor, "InputStream", input) || !input.is()) {
            reason = "no input stream";
            return false;
        }
        if (!document_.is()) {
            reason = "no target document";
            return false;
        }
        // The character set, as --infilter="...:KOI8-R" gives it; the import library's default
        // (CP437) without one.
        OUString options;
        Find(descriptor, "FilterOptions", options);
        const std::string charset = Utf8(options.trim());

        std::vector<uint8_t> bytes = ReadStream(input, kMaxDocument + 1);
        if (static_cast<sal_Int64>(bytes.size()) > kMaxDocument) {
            reason = "the document is too large";
            return false;
        }
        FlatXml xml;
        {
            librevenge::RVNGStringStream stream(bytes.data(), static_cast<unsigned>(bytes.size()));
            std::vector<uint8_t>().swap(bytes);
            OdtGenerator generator;
            generator.addDocumentHandler(&xml, ODF_FLAT_XML);
            // Forced: the detector has taken the document already (a Likely one by its name).
            const qxvw3::Result r = qxvw3::VW3Document::parse(&stream, &generator,
                                                              charset.empty() ? nullptr : charset.c_str(), nullptr, true);
            if (r != qxvw3::Result::Ok) {
                // lastMessage says more than describe where there is more to say (which paths
                // were tried for the module, why a read failed).
                const char *message = qxvw3::VW3Document::lastMessage();
                reason = *message ? message : qxvw3::VW3Document::describe(r);
                if (r == qxvw3::Result::BadCharset && reason.find(charset) == std::string::npos)
                    reason += " \"" + charset + "\"";
                return false;
            }
        }

        // A new Writer document starts with pair kerning on, an ODF document from the format's
        // defaults (none): as the opened ODT, so that the lines break where they break there.
        Reference<css::lang::XMultiServiceFactory> factory(document_, UNO_QUERY);
        if (factory.is()) {
            Reference<css::beans::XPropertySet> defaults(
                factory->createInstance("com.sun.star.text.Defaults"), UNO_QUERY);
            if (defaults.is()) defaults->setPropertyValue("CharAutoKerning", Any(false));
        }

        Reference<XInterface> importer = context_->getServiceManager()->createInstanceWithContext(
            OUString::createFromAscii(kOdfImport), context_);
        Reference<css::document::XImporter> target(importer, UNO_QUERY);
        Reference<css::xml::sax::XFastParser> parser(importer, UNO_QUERY);
        if (!target.is() || !parser.is()) {
            reason = "Writer's ODF import is not available";
            return false;
        }
        target->setTargetDocument(document_);
        std::string text = xml.Take();
        if (text.size() > static_cast<std::size_t>(SAL_MAX_INT32)) {
            reason = "the document is too large for LibreOffice's import";
            return false;
        }
        Sequence<sal_Int8> data(reinterpret_cast<const sal_Int8 *>(text.data()), static_cast<sal_Int32>(text.size()));
        std::string().swap(text);
        css::xml::sax::InputSource source;
        const Reference<css::io::XSeekableInputStream> stream =
            css::io::SequenceInputStream::createStreamFromSequence(context_, data);
        source.aInputStream = Reference<css::io::XInputStream>(stream.get());
        parser->parseStream(source);
        return true;
    }

    static void Tell(const Sequence<css::beans::PropertyValue> &descriptor, const std::string &reason) {
        OUString url;
        Find(descriptor, "URL", url);
        std::fprintf(stderr, "Volkswriter 3 import: %s: %s\n", Utf8(url).c_str(), reason.c_str());
        Reference<css::task::XInteractionHandler> handler;
        if (!Find(descriptor, "InteractionHandler", handler) || !handler.is()) return;
        try {
            handler->handle(new FailedImport(url, reason));
        } catch (...) {
            // The reason is on standard error already; a handler that fails changes nothing.
        }
    }

    Reference<XComponentContext> context_;
    Reference<css::lang::XComponent> document_;
};

Reference<XInterface> SAL_CALL CreateDetection(const Reference<XComponentContext> &context) {
    return static_cast<cppu::OWeakObject *>(new TypeDetection(context));
}
Reference<XInterface> SAL_CALL CreateFilter(const Reference<XComponentContext> &context) {
    return static_cast<cppu::OWeakObject *>(new ImportFilter(context));
}
OUString SAL_CALL DetectionName() { return OUString::createFromAscii(kDetectionName); }
OUString SAL_CALL FilterName() { return OUString::createFromAscii(kFilterName); }
Sequence<OUString> SAL_CALL DetectionServices() { return Names(kDetectionService); }
Sequence<OUString> SAL_CALL FilterServices() { return Names(kFilterService); }

const cppu::ImplementationEntry kEntries[] = {
    {CreateDetection, DetectionName, DetectionServices, cppu::createSingleComponentFactory, nullptr, 0},
    {CreateFilter, FilterName, FilterServices, cppu::createSingleComponentFactory, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

} // namespace

extern "C" SAL_DLLPUBLIC_EXPORT void SAL_CALL component_getImplementationEnvironment(const char **envTypeName,
                                                                                       uno_Environment **) {
    *envTypeName = CPPU_CURRENT_LANGUAGE_BINDING_NAME;
}

extern "C" SAL_DLLPUBLIC_EXPORT void *SAL_CALL component_getFactory(const char *implementation, void *serviceManager,
                                                                     void *registryKey) {
    return cppu::component_getFactoryHelper(implementation, serviceManager, registryKey, kEntries);
}
