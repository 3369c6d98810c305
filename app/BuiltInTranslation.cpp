/*
 * Loads the English texts from the resources and looks a text up in two tries: first under the
 * context as given, then without the namespace prefix. The resources must be registered before
 * construction, since the constructor loads from them.
 */
#include "app/BuiltInTranslation.h"

#include <cstring>

namespace lumora {

namespace {

constexpr char kNamespacePrefix[] = "lumora::";

// The context without our namespace; null when it is not in it.
const char* unqualifiedContext(const char* context) {
    // sizeof counts the closing null, hence the minus one: 8 characters are skipped, and
    // "lumora::Viewer" becomes "Viewer".
    const size_t prefixLength = sizeof kNamespacePrefix - 1;
    if (context == nullptr || std::strncmp(context, kNamespacePrefix, prefixLength) != 0) {
        return nullptr;
    }
    return context + prefixLength;
}

}  // namespace

BuiltInTranslation::BuiltInTranslation(QObject* parent) : QTranslator(parent) {
    load(QStringLiteral(":/translations/lm_en"));
}

QString BuiltInTranslation::translate(const char* context, const char* sourceText,
                                      const char* disambiguation, int n) const {
    const QString own = QTranslator::translate(context, sourceText, disambiguation, n);
    if (!own.isNull()) return own;
    const char* unqualified = unqualifiedContext(context);
    if (unqualified == nullptr) return own;
    return QTranslator::translate(unqualified, sourceText, disambiguation, n);
}

}  // namespace lumora
