// The stand-in for a broken HTTP client library: it exports nothing that zerv looks for.
int zerv_no_curl_marker = 0;
