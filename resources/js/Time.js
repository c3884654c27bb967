// The age of a date as the notification list shows it, at now (a time in
// milliseconds since the epoch; the current time when left out).

function since(date, now) {
    var at = now === undefined ? Date.now() : now;
    var seconds = Math.floor((at - new Date(date).getTime()) / 1000);
    var locale = Qt.locale("en_US");
    if (Math.floor(seconds / 31536000) >= 1)
        return new Date(date).toLocaleDateString(locale, "dd MMM yyyy");
    if (Math.floor(seconds / 86400) >= 1)
        return new Date(date).toLocaleDateString(locale, "dd MMM");
    var hours = Math.floor(seconds / 3600);
    if (hours >= 1)
        return hours + " hours ago";
    return Math.floor(seconds / 60) + " minutes ago";
}
