#pragma once

#include <QTranslator>

namespace lumora {

// The built-in English translation. Its contexts are the class names
// without the namespace (as the forms and the texts set in code name them),
// while tr() of a class in our namespace asks for "lumora::Class": such a
// request is answered from the unqualified context, so that no text shows
// its source because of the name it was asked by.
class BuiltInTranslation : public QTranslator {
    Q_OBJECT
public:
    explicit BuiltInTranslation(QObject* parent = nullptr);

    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;
};

}  // namespace lumora
