function [J, R, refused] = jacobian_fd(varargin)
%JACOBIAN_FD  dR/dp of nlayered.reflectance_fd, complex.
%   J = nlayered.jacobian_fd(layers, rho, f_MHz)
%   [J, R] = nlayered.jacobian_fd(layers, rho, f_MHz)
%
%   rho [mm] and f_MHz [MHz] expand against each other as in
%   nlayered.reflectance_fd; J has R's size followed by 4N (R's numel by 4N
%   when R is a vector), complex double: reshape(J, numel(R), []) is the
%   Jacobian of R(:).
%
%   The 4N columns are layer by layer, top first, each layer's parameters in
%   the order musp, mua, n, thickness: column 4*(i-1)+p, p = 1..4, as dR/dp
%   per unit of p. Exact: carried through the solution itself (not by
%   differences) and integrated along the same paths as R, each derivative
%   within 1e-9 (time domain 1e-8) of max(|R|, scale |dR/dp|) per unit of its
%   parameter's scale, or refused. The source depth z0 = 1/(mua_1 + musp_1)
%   moves with the top layer's coefficients; where it lies exactly on an
%   interface the source belongs to the layer above, and the columns that
%   would move it out of that layer are the one-sided derivatives from the
%   side where it stays (growing thickness, growing coefficients). An index
%   of 0 (the defaults of 1.4) is no index to vary: its column is 0; the
%   top's or the bottom's index at exactly 1 has no derivative (NaN).
%
%   layers: an N-by-4 matrix [musp mua n thickness], top first, in 1/mm and
%   mm. Options and errors as the value's own function; a refused row of
%   derivatives is NaN whole, and with 'errors','return' the list of refused
%   rows is the third output ([J, R, refused] = ...), each index R's linear
%   index.
%
%   See also nlayered.reflectance_fd.
if nargout < 2
  J = nlayered_mex('jacobian_fd', varargin{:});
elseif nargout == 2
  [J, R] = nlayered_mex('jacobian_fd', varargin{:});
else
  [J, R, refused] = nlayered_mex('jacobian_fd', varargin{:});
end
end
