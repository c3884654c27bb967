#pragma once

#include <QByteArray>
#include <vector>

// Joins the chunks of pictures that one peer sends, without any socket or thread:
// the receiver hands it every datagram and it says when a picture is complete.
//
// The chunk store keeps one whole datagram per chunk index, grown (with zeros) to
// the largest chunk count met and never shrunk. A picture is complete when its last
// chunk arrives: the payloads of the records 0 to count - 1 are joined as they stand,
// so a lost or late chunk leaves the record of an earlier picture in its place (the
// decoder shows the damage), and chunks after the last one only overwrite records.
// Datagrams outside the format, keep-alives among them, are dropped.
class VideoReassembler
{
public:
    // Takes one received datagram; true when it completed a picture, which is then
    // in picture() with its datagram kind in pictureKind().
    bool add(const char* data, int length);

    QByteArray picture() const { return joined; }
    int pictureKind() const { return joinedKind; }
    // The number of chunk records the store holds.
    int storedChunks() const { return int(store.size()); }

private:
    std::vector<QByteArray> store;
    QByteArray joined;
    int joinedKind = 0;
};
