#include "Platform/ServiceAdvertiser.h"

namespace qm {

ServiceAdvertiser::~ServiceAdvertiser() = default;

void NullServiceAdvertiser::advertise(const QString& name, const QString& type, quint16 port,
                                      AnnouncementReport report) {
    (void)report;
    (void)name;
    (void)type;
    (void)port;
}

}  // namespace qm
