#include "value_text.h"

namespace {

bool isDigit(TChar unit) { return unit >= u'0' && unit <= u'9'; }

}  // namespace

void TCharToD(const TChar* text, double* value) {
    const bool negative = *text == u'-';
    if (negative) ++text;
    double m = 0.0;
    for (; isDigit(*text); ++text) m = m * 10.0 + static_cast<double>(*text - u'0');
    if (text[0] == u'.' && isDigit(text[1])) {
        ++text;
        double w = 1.0;
        for (; isDigit(*text); ++text) {
            w = w * 0.1;
            m = m + static_cast<double>(*text - u'0') * w;
        }
    }
    *value = negative ? -m : m;
}
