#include "loader/ObjectLoaderFormatSpecificLoader.h"

#include "loader/ObjectLoaderError.h"

void ObjectLoaderFormatSpecificLoader::setLoaderParameter(const std::string& /*name*/, const std::string& /*value*/) {
    throw ObjectLoaderError(std::string("loader '") + this->name() + "': loader does not accept parameters");
}
