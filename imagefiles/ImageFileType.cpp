#include "imagefiles/ImageFileType.h"

#include <cstring>

namespace lumora {

const char* imageFileTypeExtension(ImageFileType type) {
    switch (type) {
        case iftBmp:
            return "bmp";
        case iftJpeg:
            return "jpg";
        case iftTiff:
            return "tif";
        case iftPng:
            return "png";
        default:
            return "";
    }
}

const char* fileExtension(const char* fileName) {
    const char* dot = std::strrchr(fileName, '.');
    return dot ? dot + 1 : fileName + std::strlen(fileName);
}

}  // namespace lumora
