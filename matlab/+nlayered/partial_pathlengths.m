function [L, refused] = partial_pathlengths(varargin)
%PARTIAL_PATHLENGTHS  The mean path [mm] of the detected light in each layer.
%   L = nlayered.partial_pathlengths(layers, rho)
%
%   numel(rho)-by-N: row k for rho(k), column i for layer i (top first).
%   L_i = -d ln R / d mua_i with the source held at its depth z0 (the model
%   puts it at 1/(mua_1 + musp_1); moving it with mua_1 is no path of light).
%   The speed in layer i being c/n_i, sum(n_i L_i)/c is nlayered.mean_time.
%
%   layers: an N-by-4 matrix [musp mua n thickness], top first, in 1/mm and
%   mm. Options ('threads', 'errors') and errors as nlayered.reflectance.
%
%   See also nlayered.mean_time, nlayered.jacobian.
if nargout < 2
  L = nlayered_mex('partial_pathlengths', varargin{:});
else
  [L, refused] = nlayered_mex('partial_pathlengths', varargin{:});
end
end
