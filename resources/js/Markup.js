// Outside text (names, e-mail addresses, titles, messages) placed into rich
// text must be escaped, or it is read as markup: it could load remote images
// or forge what is shown.

function escape(text) {
    return String(text === undefined || text === null ? "" : text)
        .replace(/&/g, "&amp;")
        .replace(/</g, "&lt;")
        .replace(/>/g, "&gt;")
        .replace(/"/g, "&quot;")
        .replace(/'/g, "&#39;");
}
