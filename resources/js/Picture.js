// The address of a user's picture on the service. The id comes from the
// service and is encoded, so that it can only ever name one path segment.

function userPictureUrl(apiUrl, userId) {
    if (!apiUrl || !userId)
        return "";
    return apiUrl + "/users/" + encodeURIComponent(userId) + "/picture";
}
